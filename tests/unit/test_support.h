// Helpers shared by the unit tests.
#ifndef QRT_TEST_SUPPORT_H
#define QRT_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "cli.h"

// Every field and flag of a record, one per line, so a mismatch names the field.
std::string Describe(const RunSettings& s);

// Runs a rule set on "QRT" plus args from a fresh record; returns its result and fills
// output with what it printed.
bool RunWideParser(const std::vector<std::string>& args, std::string& output);
bool RunLegacyParser(const std::vector<std::string>& args, std::string& output);

// What DecodeUtf8 makes of the bytes, as a string to compare.
std::wstring Decoded(const char* bytes);

// The usage screen as printed, captured once.
std::string UsageText();

#endif  // QRT_TEST_SUPPORT_H
