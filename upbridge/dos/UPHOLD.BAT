@ECHO OFF
REM Holds the transfer log before it is tallied: the next session
REM starts afresh whatever becomes of the run, and the sysop can
REM credit the right caller (README: After a halt).
REM   CALL C:\SF\UPHOLD.BAT node directory log   (before the run)
REM   CALL C:\SF\UPHOLD.BAT node   (the run did not end with 0)
REM The log becomes Hnode_kk.LOG in its directory (kk the first
REM free of 00-99), SFWHOSON.DAT is copied to Hnode_kk.WHO, and
REM Hnode_kk.TXT says how far it got; %UPHELD% names them.
REM C:\SF is the board's home (SFPATH): change it.
IF "%2"=="" GOTO DONE
SET UPHELD=
IF NOT EXIST %2\%3 GOTO END
REM First, before anything slow, the log goes out of the next
REM session's way with who was on: a window closed later leaves it held.
IF EXIST %2\H%1_00.LOG GOTO PROBE
COPY C:\SF\WORK\SFWHOSON.DAT %2\H%1_00.WHO > NUL
REN %2\%3 H%1_00.LOG
:PROBE
REM A node number of five digits would be cut to four in the names.
ECHO.> C:\SF\WORK\%1XXXX.UPN
IF EXIST C:\SF\WORK\%1XXX.UPN GOTO LONG
IF EXIST C:\SF\WORK\%1XXXX.UPN DEL C:\SF\WORK\%1XXXX.UPN
REM Each SET checked: with the DOS environment full it is not made.
SET UPD=0
SET UPK=00
SET UPHELD=%2\H%1_00
IF "%UPHELD%"=="" GOTO NOENV
IF "%UPK%"=="" GOTO NOENV
IF "%UPD%"=="" GOTO NOENV
SET UPHELD=
IF NOT EXIST %2\%3 GOTO HELD
REM kk: the first name free, tens digit UPD from 0 to 9.
:TENS
SET UPK=
IF NOT EXIST %2\H%1_%UPD%9.LOG SET UPK=%UPD%9
IF NOT EXIST %2\H%1_%UPD%8.LOG SET UPK=%UPD%8
IF NOT EXIST %2\H%1_%UPD%7.LOG SET UPK=%UPD%7
IF NOT EXIST %2\H%1_%UPD%6.LOG SET UPK=%UPD%6
IF NOT EXIST %2\H%1_%UPD%5.LOG SET UPK=%UPD%5
IF NOT EXIST %2\H%1_%UPD%4.LOG SET UPK=%UPD%4
IF NOT EXIST %2\H%1_%UPD%3.LOG SET UPK=%UPD%3
IF NOT EXIST %2\H%1_%UPD%2.LOG SET UPK=%UPD%2
IF NOT EXIST %2\H%1_%UPD%1.LOG SET UPK=%UPD%1
IF NOT EXIST %2\H%1_%UPD%0.LOG SET UPK=%UPD%0
IF NOT "%UPK%"=="" GOTO HOLD
IF "%UPD%"=="9" GOTO FULL
IF "%UPD%"=="8" SET UPD=9
IF "%UPD%"=="7" SET UPD=8
IF "%UPD%"=="6" SET UPD=7
IF "%UPD%"=="5" SET UPD=6
IF "%UPD%"=="4" SET UPD=5
IF "%UPD%"=="3" SET UPD=4
IF "%UPD%"=="2" SET UPD=3
IF "%UPD%"=="1" SET UPD=2
IF "%UPD%"=="0" SET UPD=1
GOTO TENS
:HOLD
REN %2\%3 H%1_%UPK%.LOG
IF EXIST %2\%3 GOTO FULL
COPY C:\SF\WORK\SFWHOSON.DAT %2\H%1_%UPK%.WHO > NUL
:HELD
SET UPHELD=%2\H%1_%UPK%
ECHO %3 held when its tally started > %UPHELD%.TXT
GOTO END
:FULL
ECHO %3 not tallied: no name free to hold it under
GOTO END
:LONG
SET UPEXIT=214
DEL C:\SF\WORK\%1XXX*.UPN
IF EXIST %2\%3 GOTO LONGX
REN %2\H%1_00.LOG %3
DEL %2\H%1_00.WHO
:LONGX
ECHO %3 not tallied: node number %1 has more than four digits
GOTO END
:NOENV
SET UPHELD=
IF NOT EXIST %2\%3 ECHO %3 held as H%1_00: the DOS environment is full
IF EXIST %2\%3 ECHO %3 not tallied: the DOS environment is full
GOTO END
:DONE
REM The bridge removes a held log it tallied, also when its answer
REM could not reach this batch (215).
IF NOT EXIST %UPHELD%.LOG GOTO GONE
ECHO Not tallied, code %UPEXIT% > %UPHELD%.TXT
ECHO Uploads not tallied (code %UPEXIT%): held as %UPHELD%.LOG
GOTO END
:GONE
ECHO Uploads tallied; the bridge's answer was lost (code %UPEXIT%)
:END
SET UPD=
SET UPK=
