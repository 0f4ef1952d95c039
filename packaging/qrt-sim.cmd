@echo off
rem qrt-sim: runs @QRT_PROGRAM@ on the simulated devices, with the options given:
rem
rem   qrt-sim -b -d 2 -p 90
rem
rem @QRT_PROGRAM@.exe beside this file loads the maker's @QRT_LIBRARY@ put beside it; the copy in
rem the folder "simulator" loads the simulator's @QRT_LIBRARY@ beside it. This runs that copy,
rem and nothing unless the simulator's DLL is there, so that asking for simulated devices
rem never reaches a real device library instead. No parentheses around the paths: a
rem folder such as "Program Files (x86)" would end the block.
setlocal
set "simulator=%~dp0simulator"
if not exist "%simulator%\@QRT_LIBRARY@" goto missing
if not exist "%simulator%\@QRT_PROGRAM@.exe" goto missing
"%simulator%\@QRT_PROGRAM@.exe" %*
exit /b %errorlevel%

:missing
echo qrt-sim: the simulator is not complete in "%simulator%"; nothing was run 1>&2
exit /b 127
