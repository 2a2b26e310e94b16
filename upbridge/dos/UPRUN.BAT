@ECHO OFF
REM Runs UPTALLY or UPCREDIT on the host through upbridge and waits.
REM For a board in DOSBox: RESCAN makes it see the host's new files.
REM   CALL C:\SF\UPRUN.BAT node program arguments
REM The exit code is in %UPEXIT% afterwards; empty if no bridge is there.
REM C:\SF is the board's home (SFPATH): change it in every line.
SET UPEXIT=
IF "%1"=="" GOTO END
RESCAN > NUL
IF NOT EXIST C:\SF\WORK\UPBRIDGE.ON GOTO END
IF EXIST C:\SF\WORK\UPBR%1.BAT DEL C:\SF\WORK\UPBR%1.BAT
ECHO %2 %3 %4 %5 %6 %7 %8 %9 > C:\SF\WORK\UPBR%1.REQ
:WAIT
RESCAN > NUL
IF EXIST C:\SF\WORK\UPBR%1.BAT GOTO DONE
IF EXIST C:\SF\WORK\UPBRIDGE.ON GOTO WAIT
RESCAN > NUL
IF EXIST C:\SF\WORK\UPBR%1.BAT GOTO DONE
IF EXIST C:\SF\WORK\UPBR%1.REQ DEL C:\SF\WORK\UPBR%1.REQ
GOTO END
:DONE
CALL C:\SF\WORK\UPBR%1.BAT
DEL C:\SF\WORK\UPBR%1.BAT
:END
