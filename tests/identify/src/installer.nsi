; A minimal installer: makensis writes its stub and appends the data behind it.
Unicode true
RequestExecutionLevel user
OutFile "${OUTFILE}"
InstallDir "$TEMP\tessaly-fixture"
Section
  DetailPrint "hello"
SectionEnd
