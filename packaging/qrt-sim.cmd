@echo off
rem qrt-sim: runs @QRT_PROGRAM@ on the simulated devices, with the options
rem given:
rem
rem   qrt-sim -b -d 2 -p 90
rem
rem @QRT_PROGRAM@.exe beside this file loads the maker's @QRT_LIBRARY@, put
rem beside it; the copy in the folder "simulator" loads the simulator's
rem @QRT_LIBRARY@ beside it. This runs that copy, and nothing unless the
rem simulator's DLL is there, so that asking for simulated devices never
rem reaches a real device library instead. QRT_SIM_LAUNCHER tells the
rem simulator that it was asked for, so that it does not say what it is.
rem No parentheses around the paths: a folder such as "Program Files (x86)"
rem would end the block.
setlocal
set "simulator=%~dp0simulator"
if not exist "%simulator%\@QRT_LIBRARY@" goto missing
if not exist "%simulator%\@QRT_PROGRAM@.exe" goto missing
set QRT_SIM_LAUNCHER=qrt-sim
"%simulator%\@QRT_PROGRAM@.exe" %*
exit /b %errorlevel%

:missing
echo qrt-sim: no complete simulator in "%simulator%"; nothing was run 1>&2
exit /b 127
