@ECHO OFF
REM Runs UPTALLY or UPCREDIT on the host through upbridge, waits.
REM For DOSBox: RESCAN makes it see the files the host wrote.
REM   CALL C:\SF\UPRUN.BAT node program arguments
REM Afterwards %UPEXIT% holds the program's exit code, the
REM bridge's (200-205) or this batch's own (204, 210-215).
REM C:\SF is the board's home (SFPATH): change it in every line.
SET UPEXIT=212
IF "%1"=="" GOTO END
RESCAN > NUL
SET UPEXIT=210
IF NOT EXIST C:\SF\WORK\UPBRIDGE.ON GOTO END
REM A node number of five digits would be cut to four in the names.
SET UPEXIT=214
ECHO.> C:\SF\WORK\%1XXXX.UPN
IF EXIST C:\SF\WORK\%1XXX.UPN GOTO LONG
IF EXIST C:\SF\WORK\%1XXXX.UPN DEL C:\SF\WORK\%1XXXX.UPN
SET UPEXIT=204
IF EXIST C:\SF\WORK\UPBR%1.REQ GOTO END
IF EXIST C:\SF\WORK\UPBR%1.RUN GOTO END
REM DOSBox, unlike DOS, finds a directory with IF EXIST.
IF EXIST C:\SF\WORK\UPBR%1.BAT\NUL GOTO END
REM An answer there is being read by a batch of this number;
REM one that stays for the whole wait is stale.
SET UPW=OLD
GOTO ZERO
:OLD
RESCAN > NUL
IF EXIST C:\SF\WORK\UPBR%1.BAT GOTO TICK
:OLDX
IF EXIST C:\SF\WORK\UPBR%1.BAT DEL C:\SF\WORK\UPBR%1.BAT
SET UPEXIT=211
ECHO %2 %3 %4 %5 %6 %7 %8 %9 > C:\SF\WORK\UPBR%1.REQ
RESCAN > NUL
IF EXIST C:\SF\WORK\UPBR%1.REQ GOTO SENT
RESCAN > NUL
IF EXIST C:\SF\WORK\UPBR%1.RUN GOTO RUN
RESCAN > NUL
IF NOT EXIST C:\SF\WORK\UPBR%1.BAT GOTO END
:SENT
REM Only a live bridge takes a request (renames it to .RUN):
REM give it a bounded number of looks.
ECHO Waiting for the upload bridge...
SET UPW=ASK
GOTO ZERO
:ASK
RESCAN > NUL
IF NOT EXIST C:\SF\WORK\UPBR%1.REQ GOTO RUN
IF EXIST C:\SF\WORK\UPBR%1.BAT GOTO RUN
GOTO TICK
:ASKX
IF EXIST C:\SF\WORK\UPBR%1.REQ DEL C:\SF\WORK\UPBR%1.REQ
RESCAN > NUL
SET UPEXIT=212
IF EXIST C:\SF\WORK\UPBR%1.RUN GOTO RUN
RESCAN > NUL
IF NOT EXIST C:\SF\WORK\UPBR%1.BAT GOTO END
REM Taken: a run may take long; wait while it is claimed.
:RUN
RESCAN > NUL
IF EXIST C:\SF\WORK\UPBR%1.BAT GOTO DONE
IF EXIST C:\SF\WORK\UPBR%1.RUN GOTO RUN
RESCAN > NUL
IF EXIST C:\SF\WORK\UPBR%1.BAT GOTO DONE
SET UPEXIT=213
IF NOT EXIST C:\SF\WORK\UPBR%1.TMP GOTO END
REM No room for the answer: the bridge gave the claim back.
SET UPEXIT=215
DEL C:\SF\WORK\UPBR%1.TMP
GOTO END
:DONE
CALL C:\SF\WORK\UPBR%1.BAT
DEL C:\SF\WORK\UPBR%1.BAT
GOTO END
:LONG
DEL C:\SF\WORK\%1XXX*.UPN
ECHO Node number %1 has more than four digits
GOTO END
REM The bound: 25 x 10 x 10 x 10 looks (about 6 s in DOSBox 0.74).
:TICK
SET UPT=%UPT%x
IF NOT "%UPT%"=="xxxxxxxxxx" GOTO %UPW%
SET UPT=
SET UPU=%UPU%x
IF NOT "%UPU%"=="xxxxxxxxxx" GOTO %UPW%
SET UPU=
SET UPV=%UPV%x
IF NOT "%UPV%"=="xxxxxxxxxx" GOTO %UPW%
SET UPV=
SET UPZ=%UPZ%x
IF NOT "%UPZ%"=="xxxxxxxxxxxxxxxxxxxxxxxxx" GOTO %UPW%
SET UPZ=
GOTO %UPW%X
:END
SET UPW=
:ZERO
SET UPT=
SET UPU=
SET UPV=
SET UPZ=
IF NOT "%UPW%"=="" GOTO %UPW%
