; The configurator's installer for Windows, made by makensis from
; packaging/windows/CMakeLists.txt. Per user, without administrator rights:
; the programs go to %LOCALAPPDATA%\Programs\vmtr-config, the Start menu
; gets a folder, and the uninstaller is listed with the installed programs.
; The build's settings file (SETTINGS) defines PRODUCT, VERSION, VERSION4
; (four numbers), PUBLISHER (VMTR_MAINTAINER's name), ICON, CLI
; (vmtr-cli.exe), OUTFILE, and WINDOW (vmtr-config.exe) once the window is
; built.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
!include "${SETTINGS}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vmtr-config"
!define PROGID "VMTR.Configuration"
!define CLASSES "Software\Classes"
!define APPLICATION "${CLASSES}\Applications\vmtr-config.exe"
!define USER_CHOICE "Software\Microsoft\Windows\CurrentVersion\Explorer\FileExts\.cfg\UserChoice"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\vmtr-config"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
BrandingText "${PUBLISHER}"
!define MUI_WELCOMEPAGE_TITLE "Установка: ${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Программа установит конфигуратор ВМТ-Р и vmtr-cli для вас, без прав администратора, и добавит их в меню «Пуск».$\r$\n$\r$\nНажмите кнопку «Далее», чтобы продолжить."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!ifdef WINDOW
  !define MUI_PAGE_HEADER_TEXT "Файлы .cfg"
  !define MUI_PAGE_HEADER_SUBTEXT "Какая программа открывает их по умолчанию."
  !define MUI_COMPONENTSPAGE_NODESC
  !define MUI_COMPONENTSPAGE_TEXT_TOP "Конфигуратор будет в списке «Открыть с помощью» для файлов .cfg. Отметка ниже делает его программой, открывающей их по умолчанию; она снята, если их уже открывает другая программа."
  !define MUI_COMPONENTSPAGE_TEXT_COMPLIST " "
  !insertmacro MUI_PAGE_COMPONENTS
!endif
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} ${VERSION} установлен"
!define MUI_FINISHPAGE_TEXT "Он в меню «Пуск», в папке «${PRODUCT}», и в списке установленных программ, откуда его можно удалить."
!ifdef WINDOW
  !define MUI_FINISHPAGE_RUN "$INSTDIR\vmtr-config.exe"
  !define MUI_FINISHPAGE_RUN_TEXT "Запустить конфигуратор"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; The installer's own file properties.
VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка: ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "© ${PUBLISHER}"

Section "-Programs"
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
  ; .cfg files may always be opened with the window ("Open with"), through
  ; its file type and the program's own entry.
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Настройки ВМТ-Р"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\vmtr-config.exe,0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\vmtr-config.exe" "%1"'
  WriteRegStr HKCU "${CLASSES}\.cfg\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "${APPLICATION}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr HKCU "${APPLICATION}\SupportedTypes" ".cfg" ""
  WriteRegStr HKCU "${APPLICATION}\shell\open\command" "" '"$INSTDIR\vmtr-config.exe" "%1"'
!endif
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\vmtr-cli (командная строка).lnk" "$SYSDIR\cmd.exe" "/k vmtr-cli --help"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WINDOW
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vmtr-config.exe,0"
!else
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
!endif
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

!ifdef WINDOW
; Chosen on the components page; by default only when no other program
; opens .cfg files for the user (.onInit).
Section "Открывать .cfg в конфигураторе" DefaultForCfg
  WriteRegStr HKCU "${CLASSES}\.cfg" "" "${PROGID}"
SectionEnd

Section "-Notify"
  ; Explorer reads the file types again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; The program that opens .cfg files for the user now, if any: the choice
; the user made in Explorer, else the user's own file type of .cfg, else the
; machine's (HKCR holds both on Windows, only the machine's under Wine).
Function CfgOpener
  ReadRegStr $0 HKCU "${USER_CHOICE}" "ProgId"
  ${If} $0 == ""
    ReadRegStr $0 HKCU "${CLASSES}\.cfg" ""
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCR ".cfg" ""
  ${EndIf}
FunctionEnd

Function .onInit
  Call CfgOpener
  ${If} $0 != ""
  ${AndIf} $0 != "${PROGID}"
  ${AndIf} $0 != "Applications\vmtr-config.exe"
    !insertmacro UnselectSection ${DefaultForCfg}
  ${EndIf}
FunctionEnd
!endif

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\vmtr-cli.exe"
  Delete "$INSTDIR\vmtr-config.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\vmtr-cli (командная строка).lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only what the installer wrote: the default only if it is still ours,
  ; and .cfg's key only if nothing else is left in it.
  ReadRegStr $0 HKCU "${CLASSES}\.cfg" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "${CLASSES}\.cfg" ""
  ${EndIf}
  DeleteRegValue HKCU "${CLASSES}\.cfg\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.cfg\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.cfg"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"
  DeleteRegKey HKCU "${APPLICATION}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
