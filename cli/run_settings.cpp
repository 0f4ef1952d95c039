/*
 * Defines the one settings object that the option parsers fill.
 */
#include "cli.h"

RunSettings g_RunSettings;
