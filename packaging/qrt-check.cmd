@echo off
rem qrt-check: runs the command given (the program, or qrt-sim), passes its
rem output through unchanged, and says in one line on standard error what
rem happened, its exit status included. In a batch file:
rem
rem   call qrt-check @QRT_PROGRAM@.exe -b -d 2 -p 90 > "%TEMP%\run.txt"
rem   if errorlevel 1 exit /b 1
rem
rem Its status: 0 the settings reached the devices and every device opened;
rem 1 the program did not run (no banner); 2 the command line was rejected;
rem 3 no device; 4 the selected device is not there; 5 a device failed to
rem open; 6 the program printed its banner, then ended with a status other
rem than 0 (a crash, say). It compares only the first words of a line, which
rem a model name never holds.
setlocal DisableDelayedExpansion
if "%~1"=="" goto usage
rem The output goes to a folder of this run's own: mkdir fails on a name taken.
set tries=0
:folder
set /a tries+=1
set "work=%TEMP%\qrt-check-%RANDOM%-%RANDOM%"
mkdir "%work%" 2>nul && goto run
if %tries% LSS 20 goto folder
echo qrt-check: cannot make a folder in "%TEMP%"; nothing was run 1>&2
exit /b 1

:run
call %* > "%work%\out.txt"
set status=%errorlevel%
type "%work%\out.txt"
setlocal EnableDelayedExpansion
set ran=
set rejected=
set count=0
set device=
set missing=
set failed=
for /f "usebackq tokens=1-5" %%a in ("%work%\out.txt") do (
    if "%%a %%b %%c %%d"=="Ostrel Digital Phase Shifter" set ran=1
    if "%%a %%b %%c %%d"=="Hit CTRL+C to exit" set rejected=1
    if "%%a %%b %%c %%d"=="Got Device Info for" set count=%%e
    if "%%a %%c %%d"=="Device has serial" set device=%%b
    if %%a==InitDevice set "failed=!failed! device !device! (status %%c)"
    if "%%a %%c %%d"=="Device not found" set missing=%%b
)
rmdir /s /q "%work%"
set "why=ok"
set code=0
if defined failed set "why=failed to open:!failed!" & set code=5
if defined missing set "why=device !missing! not found" & set code=4
if !count! LEQ 0 set "why=no device" & set code=3
if defined rejected set "why=command line rejected" & set code=2
if not !status!==0 set "why=the program ended with status !status!" & set code=6
if not defined ran set "why=the program did not run" & set code=1
if not defined ran if not !status!==0 set "why=!why! (status !status!)"
echo qrt-check: !why! 1>&2
exit /b !code!

:usage
echo usage: qrt-check COMMAND [ARGUMENT...] 1>&2
exit /b 2
