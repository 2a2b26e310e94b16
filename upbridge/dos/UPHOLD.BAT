@ECHO OFF
REM Holds a transfer log that was not tallied with code 0: the
REM next session starts afresh, and the sysop can credit the
REM right caller (README: After a halt).
REM   CALL C:\SF\UPHOLD.BAT node directory log
REM The log becomes Hnode_kk.LOG in its directory (kk the first
REM free of 00-99), SFWHOSON.DAT is copied to Hnode_kk.WHO and
REM the exit code goes into Hnode_kk.TXT.
REM C:\SF is the board's home (SFPATH): change it.
SET UPD=
IF NOT EXIST %2\H%1_99.LOG SET UPD=9
IF NOT EXIST %2\H%1_89.LOG SET UPD=8
IF NOT EXIST %2\H%1_79.LOG SET UPD=7
IF NOT EXIST %2\H%1_69.LOG SET UPD=6
IF NOT EXIST %2\H%1_59.LOG SET UPD=5
IF NOT EXIST %2\H%1_49.LOG SET UPD=4
IF NOT EXIST %2\H%1_39.LOG SET UPD=3
IF NOT EXIST %2\H%1_29.LOG SET UPD=2
IF NOT EXIST %2\H%1_19.LOG SET UPD=1
IF NOT EXIST %2\H%1_09.LOG SET UPD=0
IF "%UPD%"=="" GOTO FULL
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
REN %2\%3 H%1_%UPK%.LOG
IF NOT EXIST %2\H%1_%UPK%.LOG GOTO FULL
COPY C:\SF\WORK\SFWHOSON.DAT %2\H%1_%UPK%.WHO > NUL
ECHO %3 not tallied: code %UPEXIT% > %2\H%1_%UPK%.TXT
ECHO %3 not tallied (code %UPEXIT%): held as %2\H%1_%UPK%.LOG
GOTO END
:FULL
ECHO %3 not tallied (code %UPEXIT%) and could not be held
:END
SET UPD=
SET UPK=
