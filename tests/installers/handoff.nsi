; An installer built with NSIS that hands its work on and ends at once
; with 3010: the command it starts copies the package's version.id to the
; file QVTEST_NSIS_COPY names, two seconds later.
Unicode false
Name "QV test hand-off"
SilentInstall silent
RequestExecutionLevel user

Section
  ReadEnvStr $0 QVTEST_NSIS_COPY
  Exec '"$SYSDIR\cmd.exe" /c ping -n 3 127.0.0.1 > nul & copy "$EXEDIR\version.id" "$0" > nul'
  SetErrorLevel 3010
SectionEnd
