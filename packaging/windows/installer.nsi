; The configurator's installer for Windows, made by makensis from
; packaging/windows/CMakeLists.txt. Per user, without administrator rights:
; the programs go to %LOCALAPPDATA%\Programs\vmtr-config, the Start menu
; gets a folder, and the uninstaller is listed with the installed programs.
; Defined by the build: VERSION, CLI (vmtr-cli.exe), OUTFILE, and WINDOW
; (vmtr-config.exe) once the window is built.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
!include "LogicLib.nsh"

!define PRODUCT "Конфигуратор ВМТ-Р"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vmtr-config"
!define PROGID "VMTR.Configuration"
!define CLASSES "Software\Classes"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\vmtr-config"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Russian.nlf"
ShowInstDetails show
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=vmtr-cli.exe" "${CLI}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start menu: the window, and a console in the program folder for
  ; vmtr-cli (its working folder is the one SetOutPath set).
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
!ifdef WINDOW
  File "/oname=vmtr-config.exe" "${WINDOW}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\vmtr-config.exe"
  ; .cfg files open in the window, unless the user chose another program
  ; for them (Windows keeps that choice apart, and it wins).
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Настройки ВМТ-Р"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\vmtr-config.exe,0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\vmtr-config.exe" "%1"'
  WriteRegStr HKCU "${CLASSES}\.cfg" "" "${PROGID}"
  WriteRegStr HKCU "${CLASSES}\.cfg\OpenWithProgids" "${PROGID}" ""
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!endif
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\vmtr-cli (командная строка).lnk" "$SYSDIR\cmd.exe" "/k vmtr-cli --help"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "ВМТ-Р configurator developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WINDOW
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vmtr-config.exe,0"
!endif
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\vmtr-cli.exe"
  Delete "$INSTDIR\vmtr-config.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\vmtr-cli (командная строка).lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; .cfg is left to whatever else opens it.
  ReadRegStr $0 HKCU "${CLASSES}\.cfg" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "${CLASSES}\.cfg" ""
  ${EndIf}
  DeleteRegValue HKCU "${CLASSES}\.cfg\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.cfg\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.cfg"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
