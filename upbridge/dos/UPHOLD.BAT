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
IF EXIST %2\%3 GOTO FULL
SET UPHELD=%2\H%1_%UPK%
COPY C:\SF\WORK\SFWHOSON.DAT %UPHELD%.WHO > NUL
ECHO %3 held when its tally started > %UPHELD%.TXT
GOTO END
:FULL
ECHO %3 not tallied: no name free to hold it under
GOTO END
:DONE
ECHO Not tallied, code %UPEXIT% > %UPHELD%.TXT
ECHO Uploads not tallied (code %UPEXIT%): held as %UPHELD%.LOG
:END
SET UPD=
SET UPK=
