// The built-in UI text tables: the key name and English text of every text id, and the Russian
// texts of the ids that have one. Ids missing from the English table have no key and no text.

#include "core/ui_text_tables.h"

namespace ryn {

// The position in the array is the text id, so an entry's number is what callers pass to ui_text
// and must not be shifted when entries are added or removed. The table is filled by the lambda on
// the first call, once even when several threads arrive together, and is constant afterwards; the
// returned reference stays valid until the process exits. Indexing does no range check, which is
// why english_ui_texts and ui_text_key compare the id with 0 and kUiTextIdCount before they come
// here.
const std::array<UiTextEntry, kUiTextIdCount>& ui_text_table() {
  static const std::array<UiTextEntry, kUiTextIdCount> table = [] {
    // The empty braces set every key and text to null first, so an id that gets no assignment
    // below is recognisable. These are 41, 42, 81 to 133, 325 and 497, besides anything after 517.
    // The lookups in ui_text.cpp test for null and turn it into an empty string; without the
    // initialisation they would read indeterminate pointers.
    std::array<UiTextEntry, kUiTextIdCount> t{};
    // The first string is the member name looked for at the top level of a language file, the
    // second the built-in English. A ru.json with "CommonOk": "Да" replaces the text of id 0 in
    // Russian. Renaming a key here cuts off the translations stored under the old name: load drops
    // names it does not find in this table, and the lookup falls back to the built-in texts.
    t[0] = {"CommonOk", "OK"};
    t[1] = {"CommonCancel", "Cancel"};
    t[2] = {"CommonClose", "Close"};
    t[3] = {"CommonUnknown", "<unknown>"};
    t[4] = {"CommonNone", "<none>"};
    t[5] = {"CommonNotChecked", "<not checked>"};
    // In Qt menus and buttons "&" marks the next letter as the keyboard mnemonic and is not shown:
    // "E&xit" appears as Exit and answers to x. The lookup returns the mark with the text, so a
    // translation chooses a letter of its own, and a place that shows such a text outside a menu
    // or button has to deal with the mark itself.
    t[6] = {"MenuFile", "&File"};
    t[7] = {"MenuFileAddImageFiles", "&Add image files..."};
    t[8] = {"MenuFileAddFolder", "Add &folder..."};
    t[9] = {"MenuFileAddArchive", "Add &archive..."};
    t[10] = {"MenuFileSendToRip", "&Send to RIP"};
    t[11] = {"MenuFileExit", "E&xit"};
    t[12] = {"MenuPrinter", "&Printer"};
    t[13] = {"MenuColor", "&Color"};
    t[14] = {"MenuColorDraftLinearization", "&Draft Linearization..."};
    t[15] = {"MenuColorLinearization", "&Linearization..."};
    t[16] = {"MenuColorLinearizationWizard", "Linearization &Wizard..."};
    t[17] = {"MenuColorExportLinearization", "Export Linearization..."};
    t[18] = {"MenuColorImportLinearization", "Import Linearization..."};
    t[19] = {"MenuColorExportColorConfig", "Export Color Config..."};
    t[20] = {"MenuColorImportColorConfig", "Import Color Config..."};
    t[21] = {"FirstLaunchColorConfigCaption", "QELVO Color Config"};
    // The "\n" is a real line break in the text. In a language file the same escape has to be
    // written inside the JSON string to keep the two lines apart.
    t[22] = {"FirstLaunchColorConfigPrompt", "Ready-to-use color configs are available.\nChoose one to install."};
    t[23] = {"FirstLaunchColorConfigSkip", "Skip"};
    t[24] = {"FirstLaunchColorConfigImported", "Bundled color config imported."};
    t[25] = {"FirstLaunchColorConfigImportFailed", "Bundled color config import failed."};
    t[26] = {"FirstLaunchColorConfigSkipped", "Bundled color config offer skipped."};
    t[27] = {"MenuWorkflow", "&Workflow"};
    t[28] = {"MenuSettings", "&Settings"};
    t[29] = {"MenuSettingsNesting", "&Nesting Settings..."};
    t[30] = {"MenuSettingsJobSettings", "&Job Settings..."};
    t[31] = {"MenuSettingsPrinterSettings", "&Printer Settings..."};
    t[32] = {"MenuSettingsPerformance", "RIP &Performance..."};
    t[33] = {"MenuSettingsOutput", "&Output Settings..."};
    t[34] = {"MenuSettingsFilenameCopies", "Filename &Copies..."};
    t[35] = {"MenuSettingsSheetAnnotations", "Sheet &Labels..."};
    t[36] = {"MenuSettingsImageProcessing", "&Image Processing..."};
    t[37] = {"MenuSettingsHotFolder", "&Hot Folder..."};
    t[38] = {"MenuSettingsUpdate", "&Update..."};
    t[39] = {"MenuSettingsWhatsNew", "&What's New..."};
    t[40] = {"MenuSettingsLanguage", "&Language / Units..."};
    // Follows a gap: 41 and 42 have no entry. ui_text_key(41) is empty, so file_text returns
    // before it searches the catalogue, the English text is empty too, and ui_text(41) gives an
    // empty string in any language.
    t[43] = {"MenuHelp", "&Help"};
    t[44] = {"MenuHelpSendDiagnostics", "Send &Diagnostic Report..."};
    t[45] = {"MenuSettingsAbout", "&About..."};
    t[46] = {"MenuWindow", "&Window"};
    t[47] = {"MenuWindowMinimize", "&Minimize"};
    t[48] = {"MenuWindowZoom", "&Zoom"};
    t[49] = {"MenuWindowBringAllToFront", "Bring All to Front"};
    t[50] = {"DiagnosticsReportCaption", "Send Diagnostic Report"};
    // This wording tells the operator what leaves the computer and is the basis of the consent. If
    // the contents of a report change, the text has to change with them in three places: here, in
    // the Russian of case 51, and in the language files, whose entry under this key takes the
    // place of both. The double line break sets the exclusions apart as a paragraph of their own.
    t[51] = {"DiagnosticsReportConsent", "Send QELVO version, recent application steps, runtime state, and a redacted recent log to support?\n\nArtwork and file contents are not included. File paths and sensitive values are removed."};
    t[52] = {"DiagnosticsReportSent", "Diagnostic report was queued for delivery. Report ID:"};
    t[53] = {"DiagnosticsReportFailed", "QELVO could not queue the diagnostic report:"};
    t[54] = {"FilenameCopiesDialogCaption", "Filename Copies"};
    t[55] = {"FilenameCopiesEnable", "Extract copies from filename"};
    t[56] = {"FilenameCopiesMarkersLabel", "Markers:"};
    t[57] = {"FilenameCopiesNewMarkerLabel", "New marker:"};
    t[58] = {"FilenameCopiesAddMarker", "Add marker"};
    t[59] = {"FilenameCopiesRemoveMarker", "Remove marker"};
    // This label and the next explain the two positions by one example, the number 20 with the
    // marker "copies", and id 63 repeats both forms. A translation that picks another marker word
    // should use it in all three, and in id 67, which suggests the same word.
    t[60] = {"FilenameCopiesPositionLabel", "Number position:"};
    t[61] = {"FilenameCopiesPositionAfterMarker", "After marker: copies 20"};
    t[62] = {"FilenameCopiesPositionBeforeMarker", "Before marker: 20 copies"};
    t[63] = {"FilenameCopiesExamples", "Examples: copies 20, 20 copies"};
    t[64] = {"FilenameCopiesNoMarkers", "No markers yet."};
    t[65] = {"FilenameCopiesStatusHint", "Add one marker per row. One non-letter separator is allowed."};
    t[66] = {"FilenameCopiesStatusNeedMarker", "Add at least one marker before enabling extraction."};
    t[67] = {"FilenameCopiesWarningNeedMarker", "Add at least one marker, for example: copies"};
    t[68] = {"FilenameCopiesStatusEnabled", "Filename copies extraction enabled."};
    t[69] = {"FilenameCopiesStatusDisabled", "Filename copies extraction disabled."};
    t[70] = {"FilenameCopiesStatusSaveFailed", "Filename copies settings could not be saved."};
    t[71] = {"ChannelColorMapTitle", "Print color map"};
    t[72] = {"ChannelColorMapPrompt", "Create a channel color map test file. Choose how to output it."};
    t[73] = {"ChannelColorMapSaveToFolder", "Save to folder"};
    t[74] = {"ChannelColorMapSendToPrinter", "Send to printer"};
    t[75] = {"UpdateIndicatorAvailable", "Update available"};
    // {time} is a placeholder that no lookup fills in: ui_text returns it with its braces, and the
    // caller has to put the value in its place. A translation must therefore carry the same word
    // in braces. The middle dot is not ASCII, so this source has to stay UTF-8; the checks for
    // broken encoding in ui_text.cpp are applied to language files, not to these literals.
    t[76] = {"UpdateIndicatorMandatory", "Update · {time}"};
    t[77] = {"UpdateIndicatorLatestMandatory", "Latest mandatory update"};
    t[78] = {"UpdateIndicatorLatestAvailable", "Latest available update"};
    t[79] = {"UpdateIndicatorGraceExpired", "The grace period expired; update is required when online."};
    t[80] = {"UpdateIndicatorTimeRemaining", "Active app time remaining: {time}."};
    // Numbering jumps from 80 to 134. The ids between are inside the array and pass the range
    // check, yet have neither key nor text: english_ui_texts(100) finds a null pointer and gives
    // an empty string.
    t[134] = {"LanguageDialogCaption", "Language / Units"};
    t[135] = {"LanguageDialogLabel", "UI language:"};
    t[136] = {"LanguageDialogUnitsLabel", "Display units:"};
    // Ids 137 to 142 are tied to code by number. ui_language_display_name maps System to 137,
    // English to 138, Russian to 139, French to 140, Spanish to 141 and Chinese to 142, and
    // is_language_name_id treats exactly this range as language names, which the English interface
    // takes from here even if en.json has other words. Moving one of them means changing both
    // functions.
    t[137] = {"LanguageSystem", "System default"};
    t[138] = {"LanguageEnglish", "English"};
    t[139] = {"LanguageRussian", "Russian"};
    t[140] = {"LanguageFrench", "French"};
    t[141] = {"LanguageSpanish", "Spanish"};
    t[142] = {"LanguageChinese", "Chinese"};
    t[143] = {"LanguageSaved", "Language setting saved. Reopen dialogs to see updated wording."};
    t[144] = {"UnitsInches", "Inches"};
    t[145] = {"UnitsMillimeters", "Millimeters"};
    t[146] = {"UnitsCentimeters", "Centimeters"};
    t[147] = {"UnitsMeters", "Meters"};
    t[148] = {"OutputDialogCaption", "Output Settings"};
    t[149] = {"OutputTargetLabel", "Output:"};
    t[150] = {"OutputTargetFile", "File"};
    t[151] = {"OutputTargetTcpPort", "TCP port"};
    t[152] = {"OutputTargetDirectPrint", "Direct Print to Hoson printer"};
    t[153] = {"OutputUseCustom", "Use custom output folder"};
    t[154] = {"OutputFolderLabel", "Folder:"};
    t[155] = {"OutputExtensionLabel", "File extension:"};
    t[156] = {"OutputExtensionPrt", "PRT (.prt)"};
    t[157] = {"OutputExtensionPrn", "PRN (.prn)"};
    t[158] = {"OutputExtensionCustom", "Custom"};
    t[159] = {"OutputCustomExtensionLabel", "Custom extension:"};
    t[160] = {"OutputErrorCustomExtension", "Enter a filename extension without path separators or reserved characters."};
    // Equal English does not mean a shared entry: "Browse..." is here and in id 195, "Folder:" in
    // 154 and 194, "Display units:" in 136 and 162. Each has its own key and is translated by
    // itself, so a language can word them differently, and a change of wording has to be made in
    // each place.
    t[161] = {"OutputBrowseButton", "Browse..."};
    t[162] = {"OutputUnitsLabel", "Display units:"};
    t[163] = {"OutputTcpHostLabel", "IP/host:"};
    t[164] = {"OutputTcpPortLabel", "Port:"};
    t[165] = {"OutputTcpAutoSend", "Auto send after RIP"};
    t[166] = {"OutputTcpDeleteAfterSend", "Delete RIP file after successful send"};
    t[167] = {"OutputTcpSafeTransferSpeed", "Safe transfer speed"};
    t[168] = {"OutputTcpPrintExpDiagnostics", "Verify PrintExp receive after TCP send"};
    t[169] = {"OutputTcpPrintExpFolderLabel", "PrintExp folder:"};
    t[170] = {"OutputDirectProfileLabel", "Printer profile:"};
    t[171] = {"OutputDirectHostLabel", "Printer IP/host:"};
    t[172] = {"OutputDirectPortLabel", "Printer port:"};
    t[173] = {"OutputDirectBindLabel", "Local interface/address (optional):"};
    t[174] = {"OutputDirectStatusReady", "Direct Print uses only the selected verified profile. The endpoint suggestion comes from that profile."};
    t[175] = {"OutputDirectStatusNoProfiles", "No valid Direct Print profiles are installed; printing is blocked."};
    t[176] = {"OutputDirectErrorNoProfile", "Select an installed, transmission-enabled Direct Print profile."};
    t[177] = {"OutputDirectErrorEndpoint", "Enter a printer host/IP and port, or reload the selected profile suggestion."};
    t[178] = {"OutputStatusCustomEnabled", "Custom output folder is enabled."};
    t[179] = {"OutputStatusCustomDisabled", "Using source folder for output."};
    t[180] = {"OutputStatusFolderEmpty", "Select an output folder before saving."};
    // Ids 181 to 184 cover the four combinations of the two options labelled by 165 and 166: sent
    // automatically and deleted (181), sent automatically and kept (182), sent by hand and deleted
    // (183), sent by hand and kept (184). A change to what one option does touches two of these
    // sentences.
    t[181] = {"OutputTcpStatusAutoDelete", "RIP output will be sent to the TCP endpoint after RIP and deleted after successful send."};
    t[182] = {"OutputTcpStatusAutoKeep", "RIP output will be sent to the TCP endpoint after RIP and kept for repeat sending."};
    t[183] = {"OutputTcpStatusManualDelete", "RIP output will stay in the ready list; successful manual send deletes it."};
    t[184] = {"OutputTcpStatusManualKeep", "RIP output will stay in the ready list and can be sent repeatedly."};
    t[185] = {"OutputTcpStatusHostEmpty", "TCP host/IP is empty."};
    t[186] = {"OutputTcpStatusPrintExpFolderEmpty", "Select a PrintExp folder or turn PrintExp diagnostics off."};
    t[187] = {"OutputTcpErrorEnterHostPort", "Enter TCP host/IP and port."};
    t[188] = {"OutputTcpErrorSelectPrintExpFolder", "Select the PrintExp install, temp, or Log folder."};
    t[189] = {"OutputErrorSelectFolder", "Please select an output folder path."};
    t[190] = {"OutputBrowseDialogTitle", "Select Output Folder"};
    t[191] = {"OutputPrintExpBrowseDialogTitle", "Select PrintExp Folder"};
    t[192] = {"HotFolderDialogCaption", "Hot Folder Settings"};
    t[193] = {"HotFolderEnable", "Enable hot folder"};
    t[194] = {"HotFolderFolderLabel", "Folder:"};
    t[195] = {"HotFolderBrowseButton", "Browse..."};
    t[196] = {"HotFolderIncomingModeLabel", "Incoming files:"};
    t[197] = {"HotFolderIncomingAddToRip", "Add to RIP list"};
    t[198] = {"HotFolderIncomingAddAndAutoRip", "Add and Auto RIP"};
    t[199] = {"HotFolderArchiveModeLabel", "Archives:"};
    t[200] = {"HotFolderArchiveImportToList", "Import extracted files to list"};
    t[201] = {"HotFolderArchiveImportToNewNest", "Import extracted files to new nest"};
    t[202] = {"HotFolderArchiveAutoRip", "Auto RIP nests the hot folder makes (archives, folders, multi-page PDFs)"};
    t[203] = {"HotFolderSuccessHandlingLabel", "After success:"};
    t[204] = {"HotFolderSuccessDeleteSource", "Delete source file"};
    t[205] = {"HotFolderSuccessKeepAndMarkProcessed", "Keep source and mark as processed"};
    t[206] = {"HotFolderScanIntervalLabel", "Scan interval (sec):"};
    t[207] = {"HotFolderSettleSecondsLabel", "Settle time (sec):"};
    t[208] = {"HotFolderAdvancedButton", "Maintenance / Diagnostics..."};
    // Quotes the button text of id 208, dots included. If that label is reworded here or in a
    // language file, this sentence has to follow, or it points to a button that does not exist
    // under that name.
    t[209] = {"HotFolderStatusDefault", "Configure Hot Folder import. Advanced controls are in Maintenance / Diagnostics..."};
    t[210] = {"HotFolderValidationFolderEmpty", "Hot Folder is enabled, but folder path is empty."};
    t[211] = {"HotFolderBrowseDialogTitle", "Select Hot Folder"};
    t[212] = {"JobSettingsDialogCaption", "Job Settings"};
    t[213] = {"JobSettingsDefaultHeader", "Default Job Settings"};
    t[214] = {"JobSettingsButtonConfiguration", "Configuration..."};
    t[215] = {"JobSettingsLabelResolution", "Resolution:"};
    t[216] = {"JobSettingsLabelNestGap", "Nest gap"};
    t[217] = {"JobSettingsLabelRepeatedFileGap", "Repeated file gap"};
    t[218] = {"JobSettingsLabelSheetWidth", "Sheet width"};
    t[219] = {"JobSettingsLabelMaxLength", "Max length"};
    t[220] = {"JobSettingsLabelMargins", "Margins L/R/T/B"};
    t[221] = {"JobSettingsLabelBoard", "Board:"};
    t[222] = {"JobSettingsLabelHead", "Head:"};
    t[223] = {"JobSettingsBoardHosonOnlySupported", "Hoson"};
    t[224] = {"JobSettingsHeadI3200", "i3200"};
    t[225] = {"JobSettingsHeadI1600Observed", "i1600 (test)"};
    t[226] = {"JobSettingsHeadXP600", "XP600"};
    t[227] = {"JobSettingsLabelEnableIcc", "Enable ICC conversion"};
    t[228] = {"JobSettingsLabelInputRgbIcc", "Input RGB ICC:"};
    t[229] = {"JobSettingsLabelInputCmykIcc", "Input CMYK ICC:"};
    t[230] = {"JobSettingsLabelOutputProfile", "Output profile:"};
    t[231] = {"JobSettingsLabelRenderingMode", "Rendering mode:"};
    t[232] = {"JobSettingsLabelBlackPointCompensation", "Black point compensation"};
    t[233] = {"JobSettingsGroupLayout", "Layout"};
    t[234] = {"JobSettingsGroupWhiteUnderbase", "White Underbase"};
    t[235] = {"JobSettingsLabelWhiteChoke", "White choke"};
    // The range is part of the label and nothing in the table enforces it. If the accepted levels
    // change, the numbers in this text and in its translations have to be changed by hand.
    t[236] = {"JobSettingsLabelWhiteChokeLevel", "Choke level (0-5):"};
    t[237] = {"JobSettingsLabelWhiteChokeMode", "Choke mode:"};
    t[238] = {"JobSettingsWhiteChokeModeProduction", "Production"};
    t[239] = {"JobSettingsWhiteChokeModeAdaptive", "Adaptive"};
    t[240] = {"JobSettingsWhiteChokeModeHybrid", "Hybrid"};
    t[241] = {"JobSettingsLabelWhiteChokeAdaptiveMinWidth", "Min width (dots):"};
    t[242] = {"JobSettingsHelpWhiteChokeAdaptiveMinWidth", "Protects narrow white details."};
    t[243] = {"JobSettingsLabelWhiteChokeAdaptiveProtectLight", "Exclude light colors"};
    t[244] = {"JobSettingsLabelWhiteChokeAdaptiveLightnessThreshold", "Lightness threshold:"};
    t[245] = {"JobSettingsLabelWhiteLimitByInk", "Limit white by ink"};
    // The per cent sign in this label and the next two is plain text. Placeholders in this table
    // are written in braces, so these strings must not be used as a printf format, where "%:"
    // would be read as a conversion.
    t[246] = {"JobSettingsLabelWhiteTotalInkBudget", "Start reducing %:"};
    t[247] = {"JobSettingsLabelWhiteMax", "Max white %:"};
    t[248] = {"JobSettingsLabelWhiteMin", "Min white %:"};
    t[249] = {"JobSettingsLabelColorResampling", "Color resampling:"};
    t[250] = {"JobSettingsLabelColorResamplingLinearLight", "Linear-light RGB"};
    t[251] = {"JobSettingsLabelWhiteResampling", "White resampling:"};
    t[252] = {"JobSettingsLabelWhiteGeneration", "White generation:"};
    t[253] = {"JobSettingsWhiteGenerationAuto", "Auto"};
    t[254] = {"JobSettingsWhiteGenerationSpotOnly", "Spot only"};
    t[255] = {"JobSettingsWhiteGenerationAlpha", "Alpha"};
    t[256] = {"JobSettingsWhiteGenerationNone", "None"};
    t[257] = {"JobSettingsResamplingSmooth", "Smooth"};
    t[258] = {"JobSettingsResamplingHard", "Hard"};
    t[259] = {"JobSettingsPlacementAlignLeft", "Align left"};
    t[260] = {"JobSettingsPlacementCenter", "Center"};
    t[261] = {"JobSettingsPlacementAlignRight", "Align right"};
    t[262] = {"JobSettingsChannelConfigTitle", "Channel Configuration"};
    t[263] = {"JobSettingsChannelConfigResetDefault", "Reset to default"};
    t[264] = {"JobSettingsChannelConfigChannelPrefix", "Channel"};
    t[265] = {"JobSettingsChannelConfigOptionOff", "Off"};
    t[266] = {"SizeEditDialogCaption", "Edit size"};
    t[267] = {"SizeEditLabelSheetWidth", "Sheet width"};
    t[268] = {"SizeEditLabelMaxLength", "Max length"};
    t[269] = {"SizeEditLabelGap", "Gap between items"};
    t[270] = {"LogToggleClosed", "Log [+]"};
    t[271] = {"LogToggleOpen", "Log [-]"};
    t[272] = {"LogViewAccessibleName", "Application log"};
    t[273] = {"LogViewAccessibleDescription", "Read-only activity and error log. Tab or Shift+Tab leaves the log."};
    t[274] = {"SidebarHeaderFiles", "FILES"};
    t[275] = {"SidebarHeaderNests", "NESTS"};
    t[276] = {"PreparationListAccessibleName", "Files and nests"};
    t[277] = {"PreparationListAccessibleDescription", "{summary}. Use arrow keys to select items; press Menu or Shift+F10 for actions."};
    // Ids 278 to 280 and 286 to 288 are pieces rather than sentences: "files", "Nest:",
    // "Dragging", "item(s)". They carry no placeholder, so the order of the words is fixed by the
    // code that joins them, and a translation can change the words but not their places.
    t[278] = {"ListWordFiles", "files"};
    t[279] = {"ListWordSheets", "sheets"};
    t[280] = {"ListWordUnplaced", "unplaced"};
    t[281] = {"ListPreviewPending", "preview pending..."};
    t[282] = {"ListMetadataLoading", "metadata loading..."};
    t[283] = {"ListUnplaced", "Unplaced"};
    t[284] = {"ListDoesNotFit", "does not fit"};
    t[285] = {"ListDragTargetRipList", "RIP list"};
    t[286] = {"ListDragTargetNestPrefix", "Nest:"};
    t[287] = {"ListDragOverlayPrefix", "Dragging"};
    t[288] = {"ListDragOverlayItemsWord", "item(s)"};
    t[289] = {"PreviewZoomStatusPrefix", "Preview zoom:"};
    t[290] = {"PreviewFitStatus", "Preview fit to screen."};
    t[291] = {"PreviewUpdating", "Preview updating..."};
    t[292] = {"PreviewSyntheticNotReady", "Synthetic preview is not ready."};
    t[293] = {"PreviewGenerating", "Generating preview..."};
    t[294] = {"PreviewLoadingMetadata", "Loading metadata..."};
    t[295] = {"PreviewReadingFiles", "Reading files {done} of {total}"};
    t[296] = {"PreviewCanvasAccessibleName", "Nest preview"};
    // Holds four placeholders: {caption}, {sheets}, {items} and {view}. Loading a language file
    // checks that a translation is not empty and is properly encoded, but does not compare its
    // placeholders with these. A misspelt name is accepted, and the lookup hands it out unchanged.
    t[297] = {"PreviewCanvasAccessibleDescription", "{caption}. Sheets: {sheets}. Items: {items}. {view}"};
    t[298] = {"PreviewTooltipFit", "Fit preview"};
    t[299] = {"PreviewTooltipAiUpscale", "AI upscale preview"};
    t[300] = {"PreviewTooltipCancelAiUpscale", "Cancel AI upscale preview"};
    t[301] = {"PreviewTooltipDisableAiUpscale", "Disable AI-upscaled preview"};
    t[302] = {"PreviewTooltipBackgroundRemoval", "Remove background preview"};
    t[303] = {"PreviewTooltipBackgroundRemovalSettings", "Background removal settings"};
    t[304] = {"PreviewTooltipHalftone", "Halftone preview"};
    t[305] = {"PreviewTooltipHalftoneSettings", "Halftone settings"};
    t[306] = {"PreviewTooltipKnockout", "Knockout preview"};
    t[307] = {"PreviewTooltipKnockoutSettings", "Knockout settings"};
    t[308] = {"PreviewTooltipCheckerboardBackground", "Checkerboard background"};
    t[309] = {"PreviewTooltipSolidBackground", "Solid background"};
    t[310] = {"PreviewTooltipChooseSolidBackgroundColor", "Choose solid background color"};
    t[311] = {"PreviewTooltipCropProcessedPreview", "Crop current processed preview"};
    t[312] = {"PreviewTooltipSaveProcessedPng", "Save current processed PNG"};
    t[313] = {"PreviewTooltipInstallAiPackForGpu", "Install the AI pack with Windows ML runtime and a compatible GPU to enable GPU background removal."};
    t[314] = {"PreviewBackgroundColorDialogTitle", "Preview background color"};
    t[315] = {"EmptyStateNoJobsTitle", "No jobs yet"};
    // Names the menu path made of ids 6 and 7, written without their "&" and dots. Renaming either
    // menu text means changing this hint too, separately for each language.
    t[316] = {"EmptyStateNoJobsHint", "Use File > Add image files or drag and drop artwork into the left panel."};
    t[317] = {"EmptyStateNoNestsTitle", "No nests yet"};
    t[318] = {"EmptyStateNoNestsHint", "Create a nest from the selected files to build sheets."};
    t[319] = {"EmptyStateNoPreviewTitle", "No preview selected"};
    t[320] = {"EmptyStateNoPreviewHint", "Select a nest in the sidebar to preview composed sheets."};
    t[321] = {"StatusMoveSelectedToList", "Moved selected files to RIP list."};
    t[322] = {"StatusMoveSelectedToNest", "Moved selected files to nest."};
    t[323] = {"StatusDropTargetInvalid", "Drop target is invalid for selected items."};
    t[324] = {"StatusReady", "Ready."};
    // Id 325 before this one has no entry and gives an empty text.
    t[326] = {"StatusRipBusy", "Cannot start RIP while another request is active."};
    t[327] = {"ToolbarSaveToFolder", "Save to Folder"};
    // The counted partner of id 327, as 330 is of 329. They are separate texts, not one with an
    // optional number, because {count} would otherwise remain visible in a button that has nothing
    // to count.
    t[328] = {"ToolbarSaveCountToFolder", "Save {count} to Folder"};
    t[329] = {"ToolbarSendToPrinter", "Send to Printer"};
    t[330] = {"ToolbarSendCountToPrinter", "Send {count} to Printer"};
    t[331] = {"ToolbarSendToRip", "Send to RIP"};
    t[332] = {"ToolbarNotAllItemsFit", "Not all items fit"};
    t[333] = {"ToolbarRipCountToFolder", "RIP {count} to Folder"};
    t[334] = {"ToolbarRipCountToTcpQueue", "RIP {count} to TCP Queue"};
    t[335] = {"ToolbarRipCountAndSendToPrinter", "RIP {count} & Send to Printer"};
    // The same English as id 1 under another key. Id 1 has built-in Russian and this one has none,
    // so without a ru.json entry the Russian interface shows "Отмена" for id 1 and an English text
    // here.
    t[336] = {"QueueCancel", "Cancel"};
    t[337] = {"QueueTooltipRipPrintQueue", "RIP / Print Queue"};
    // The state names from here to id 352 have no built-in Russian. In a Russian interface they
    // come from ru.json or, failing that, from en.json and then from this table.
    t[338] = {"QueueStateUnknown", "Unknown"};
    t[339] = {"QueueStateWaiting", "Waiting"};
    t[340] = {"QueueStateQueued", "Queued"};
    t[341] = {"QueueStateRunning", "Running"};
    t[342] = {"QueueStateReady", "Ready"};
    t[343] = {"QueueStateSending", "Sending"};
    t[344] = {"QueueStateSent", "Sent"};
    t[345] = {"QueueStatePartiallySent", "Partially sent"};
    t[346] = {"QueueStateFailed", "Failed"};
    t[347] = {"QueueStateCancelling", "Cancelling"};
    t[348] = {"QueueStateCancelled", "Cancelled"};
    t[349] = {"QueueStateCompleted", "Completed"};
    t[350] = {"QueueStateWaitingPrinter", "Waiting printer"};
    t[351] = {"QueueStateCancellingSend", "Cancelling send"};
    t[352] = {"QueueStateSendFailed", "Send failed"};
    t[353] = {"RipOutputHeaderAccessibleName", "RIP output columns"};
    t[354] = {"RipOutputHeaderAccessibleDescription", "Press Menu or Shift+F10 to resize or reset the details and status columns."};
    t[355] = {"RipOutputHeaderDetailDecrease", "Narrow details column"};
    t[356] = {"RipOutputHeaderDetailIncrease", "Widen details column"};
    t[357] = {"RipOutputHeaderStatusDecrease", "Narrow status column"};
    t[358] = {"RipOutputHeaderStatusIncrease", "Widen status column"};
    t[359] = {"RipOutputHeaderResetWidths", "Reset column widths"};
    t[360] = {"RipOutputListAccessibleName", "RIP output jobs"};
    t[361] = {"RipOutputListAccessibleDescription", "{summary}. Use arrow keys to select outputs; press Menu or Shift+F10 for actions."};
    t[362] = {"RipOutputSectionTitle", "RIP Output"};
    t[363] = {"DirectPrintQueueTitle", "Direct Print Queue"};
    t[364] = {"DirectPrintReadyJobsTitle", "Ready Jobs"};
    t[365] = {"DirectPrintEmpty", "No Direct Print jobs queued."};
    // The table has no plural forms: one text serves every number, and "job(s)" is worded to fit
    // both 1 and 5. A language with several plural forms needs a similarly neutral wording, for
    // example with the number after a colon.
    t[366] = {"DirectPrintCount", "{count} Direct Print job(s)."};
    t[367] = {"DirectPrintConnect", "Connect"};
    t[368] = {"DirectPrintPrint", "Print"};
    t[369] = {"DirectPrintAddToQueue", "Add to Queue"};
    t[370] = {"DirectPrintAddCountToQueue", "Add {count} to Queue"};
    t[371] = {"DirectPrintAddFeedJob", "Add Feed Job"};
    t[372] = {"DirectPrintEditFeedJob", "Edit Feed Job..."};
    t[373] = {"DirectPrintLengthDone", "Done"};
    t[374] = {"DirectPrintLengthRemaining", "Length left"};
    t[375] = {"DirectPrintElapsed", "Elapsed"};
    t[376] = {"DirectPrintTimeRemaining", "Time left"};
    t[377] = {"DirectPrintSpeed", "Speed"};
    t[378] = {"DirectPrintClosePrintExpToConnect", "Close PrintExp to connect"};
    t[379] = {"DirectPrintMediaEmpty", "Media has run out."};
    t[380] = {"DirectPrintPause", "Pause"};
    t[381] = {"DirectPrintResume", "Resume"};
    t[382] = {"DirectPrintNozzleCheck", "Nozzle Check"};
    t[383] = {"DirectPrintClean", "Small Clean"};
    t[384] = {"DirectPrintCleanMedium", "Medium Clean"};
    t[385] = {"DirectPrintCleanLarge", "Large Clean"};
    t[386] = {"DirectPrintMoveLeft", "Left"};
    t[387] = {"DirectPrintMoveRight", "Right"};
    t[388] = {"DirectPrintFeedForward", "Forward"};
    t[389] = {"DirectPrintFeedBack", "Back"};
    t[390] = {"DirectPrintSetZero", "X Reset"};
    t[391] = {"DirectPrintXOffset", "Margin"};
    t[392] = {"DirectPrintMarginConfirmTitle", "Set X margin"};
    // Tells the operator that the margin is stored only after the printer's reply. This is a
    // statement about the printing code, so a change there to when the value is saved has to be
    // reflected here.
    t[393] = {"DirectPrintMarginConfirmMessage", "Use the current carriage position as the X margin? The position will be read from the printer and saved only after a valid correlated reply."};
    t[394] = {"DirectPrintSettings", "Settings"};
    t[395] = {"DirectPrintMoveUp", "Move Up"};
    t[396] = {"DirectPrintMoveDown", "Move Down"};
    t[397] = {"DirectPrintRemove", "Remove"};
    t[398] = {"DirectPrintSetRegion", "Set Print Region"};
    t[399] = {"DirectPrintChangeRegion", "Change Print Region"};
    t[400] = {"DirectPrintClearRegion", "Clear Print Region"};
    t[401] = {"DirectPrintRetry", "Retry"};
    t[402] = {"DirectPrintForceDisconnect", "Force Disconnect"};
    t[403] = {"DirectPrintForceDisconnectTitle", "Force Direct Print disconnect"};
    t[404] = {"DirectPrintForceDisconnectMessage", "This stops the local Direct Print operation and closes its retained connection without confirming that the printer reached Ready. The printer may remain paused or require a reset. The queue will not continue automatically. Force disconnect?"};
    t[405] = {"DirectPrintProtectiveAlarmTitle", "Printer protective alarm"};
    // "Unlock" is the label of id 407 and has to stay the same word in both. The error number is
    // part of the text, leading zero included, and the Russian of case 406 repeats it; a change to
    // one belongs in the other and in the language files.
    t[406] = {"DirectPrintProtectiveAlarmMessage", "Anti-collision protection is active (printer error 012008). Remove the obstruction and confirm that the carriage path, platform height, and servo state are safe. Unlock sends the exact PrintExp Release command and waits for a fresh released status. Printing will not resume automatically."};
    t[407] = {"DirectPrintUnlock", "Unlock"};
    t[408] = {"DirectPrintCloseBlockedTitle", "Printer operation in progress"};
    // Directs the operator to two buttons by name: "Cancel" and "Force Disconnect", the latter
    // being id 402. The sentence is useful only as long as these words match the labels on the
    // screen in the same language.
    t[409] = {"DirectPrintCloseBlockedMessage", "QELVO cannot close until the current printer operation reaches a confirmed terminal state. Use Cancel first. If the protocol remains stuck, use Force Disconnect; it closes the local connection without claiming that the printer reached Ready."};
    // Belongs with ids 333 to 335, the other "RIP {count}" texts, though its number lies far from
    // them. Neighbouring ids are not a reliable group, so look for related texts by key rather
    // than by range.
    t[410] = {"ToolbarRipCountToReadyJobs", "RIP {count} to Ready Jobs"};
    t[411] = {"RipOutputSheetTitle", "Sheet {index}"};
    t[412] = {"RipOutputNothingSelectedToSend", "Nothing selected to send."};
    t[413] = {"ContextFileJobSettingsOverride", "Job Settings Override..."};
    t[414] = {"ContextEditSize", "Edit Size..."};
    t[415] = {"ContextAddToNewNest", "Add to new nest"};
    t[416] = {"ContextAddToNest", "Add to nest"};
    t[417] = {"ContextRemoveFiles", "Remove files"};
    t[418] = {"ContextNestFileRemoveFromNest", "Remove from Nest"};
    t[419] = {"ContextNestFileDeleteFile", "Delete file"};
    t[420] = {"ContextNestJobSettingsOverride", "Nest Job Settings Override..."};
    t[421] = {"ContextNestUngroup", "Ungroup Nest"};
    t[422] = {"ContextNestDeleteAndFiles", "Delete Nest and Files"};
    t[423] = {"RipOutputEmpty", "No RIP outputs yet."};
    t[424] = {"RipOutputCount", "{count} RIP output(s)."};
    t[425] = {"RipOutputJobCount", "{count} RIP output job(s)."};
    t[426] = {"RipQueueEmpty", "No RIP jobs are queued."};
    t[427] = {"RipMovedItemsToOutput", "Moved {count} item(s) to RIP output."};
    t[428] = {"RipOutputNotReadyToSave", "Selected RIP output is not ready to save."};
    t[429] = {"RipOutputNotReadyToSend", "Selected RIP output is not ready to send."};
    t[430] = {"QtModelRightPaneReserved", "The right pane is reserved for RIP output progress."};
    // Ids 431 to 436 name the item they act on through {title}, whereas the tool tips from 437 on
    // do without it: "Edit one copy {title}" against "Edit one copy" in 438. Dropping {title} from
    // a translation would leave several items in a list with the same description.
    t[431] = {"AccessibilityDeleteNest", "Delete nest {title}"};
    t[432] = {"AccessibilityRemoveFile", "Remove file {title}"};
    t[433] = {"AccessibilityEditOneCopy", "Edit one copy {title}"};
    t[434] = {"AccessibilityDecreaseCopies", "Decrease copies {title}"};
    t[435] = {"AccessibilityQuantityCopies", "Quantity copies {title}"};
    t[436] = {"AccessibilityIncreaseCopies", "Increase copies {title}"};
    t[437] = {"TooltipCopies", "Copies"};
    t[438] = {"TooltipEditOneCopy", "Edit one copy"};
    t[439] = {"TooltipBoxNestingMode", "Box nesting mode"};
    t[440] = {"TooltipVectorNestingMode", "Vector nesting mode"};
    t[441] = {"TooltipVectorGroupedNestingMode", "Grouped vector nesting mode"};
    t[442] = {"TooltipExpandCollapse", "Expand / collapse"};
    t[443] = {"TooltipUngroupNest", "Ungroup nest"};
    t[444] = {"PreviewRecalculatingNest", "Recalculating nest..."};
    t[445] = {"PreviewClearMask", "Clear mask"};
    t[446] = {"UpdateDialogCaption", "Update Status"};
    t[447] = {"UpdateLabelServer", "Update Server:"};
    t[448] = {"UpdateLabelCurrentVersion", "Current version:"};
    t[449] = {"UpdateLabelCurrentBuild", "Current build:"};
    t[450] = {"UpdateLabelLatestVersion", "Latest version:"};
    t[451] = {"UpdateLabelLatestBuild", "Latest build:"};
    t[452] = {"UpdateLabelPolicy", "Update policy:"};
    t[453] = {"UpdateLabelDetails", "Last check details:"};
    t[454] = {"UpdateLabelReleaseNotes", "What's new in the new version:"};
    t[455] = {"UpdateButtonCheckNow", "Check now"};
    t[456] = {"UpdateButtonUpdateNow", "Update now"};
    t[457] = {"UpdateButtonClose", "Close"};
    t[458] = {"UpdateDialogMessageCaption", "Update"};
    t[459] = {"UpdateNotChecked", "Not checked"};
    t[460] = {"UpdateStatusNoUpdate", "No update available."};
    t[461] = {"UpdateStatusOptionalAvailable", "An update is available."};
    t[462] = {"UpdateStatusMandatoryGraceAvailable", "A mandatory update is available with time remaining."};
    t[463] = {"UpdateStatusMandatoryRequired", "A mandatory update is required before RIP."};
    t[464] = {"UpdateStatusMandatoryBuildRequired", "A newer build of this version is required."};
    t[465] = {"UpdateStatusOptionalBuildAvailable", "A newer build of this version is available."};
    t[466] = {"UpdateStatusCheckUnavailable", "Update check unavailable; RIP and printing go on."};
    t[467] = {"UpdatePolicyMandatoryBlocked", "Mandatory update (RIP blocked)"};
    t[468] = {"UpdatePolicyMandatoryGrace", "Mandatory update (grace period active)"};
    t[469] = {"UpdatePolicyOptionalAvailable", "Optional update available"};
    t[470] = {"UpdatePolicyCheckUnavailable", "Check unavailable (using current version)"};
    t[471] = {"UpdatePolicyUpToDate", "Up to date"};
    t[472] = {"UpdateDialogCaptionRequired", "Update Required"};
    t[473] = {"UpdateDialogCaptionAvailable", "Update Available"};
    t[474] = {"UpdatePromptCurrent", "Current"};
    t[475] = {"UpdatePromptLatest", "Latest"};
    t[476] = {"UpdatePromptOpenNow", "Open update flow now?"};
    // This text and the next repeat ids 464 and 465 word for word under keys of their own.
    // Rewording one pair leaves the other as it was.
    t[477] = {"UpdatePromptNewerBuildRequired", "A newer build of this version is required."};
    t[478] = {"UpdatePromptNewerBuildAvailable", "A newer build of this version is available."};
    t[479] = {"UpdateDetailsCurrent", "Current"};
    t[480] = {"UpdateDetailsLatest", "Latest"};
    t[481] = {"UpdateDetailsPolicy", "Policy"};
    t[482] = {"UpdateDetailsStatus", "Status"};
    t[483] = {"UpdateDetailsGraceRemaining", "Active time remaining"};
    t[484] = {"UpdateDetailsLastCheckNotStarted", "Last check: not started."};
    t[485] = {"UpdateDetailsCheckError", "Check error"};
    t[486] = {"UpdateDetailsTransportParseError", "transport/parse error"};
    t[487] = {"UpdateDetailsPayloadReady", "Payload metadata: ready."};
    // download_url and sha256 are identifiers, like build_id in id 490, and not words to be
    // translated; they are of use only if they read the same in each language.
    t[488] = {"UpdateDetailsPayloadIncomplete", "Payload metadata: incomplete (download_url/sha256 missing)."};
    t[489] = {"UpdateDetailsPayloadNotNeeded", "Payload metadata: no update package needed."};
    t[490] = {"UpdateDetailsSameVersionNote", "Note: same-version rebuild; newer build_id is required."};
    t[491] = {"UpdateErrorRunCheckFirst", "Run update check first."};
    t[492] = {"UpdateErrorMetadataNotReady", "Update metadata is not ready. Run update check first."};
    t[493] = {"UpdateErrorNoUpdateAvailable", "No update is currently available."};
    t[494] = {"UpdateErrorPayloadIncomplete", "Update payload is incomplete."};
    t[495] = {"UpdateErrorResolveExePath", "Cannot resolve current executable path."};
    t[496] = {"UpdateErrorLaunchUpdater", "Cannot launch updater helper."};
    // Id 497 before this one has no entry and gives an empty text, like the other gaps.
    t[498] = {"UpdateStatusUpdaterStartedClosing", "Updater started. Closing..."};
    t[499] = {"WhatsNewDialogCaption", "What's New"};
    // Ids 499 to 501 share one English text but are three entries, so a language file can give the
    // window caption and the two headings different wording. A file that translates only one of
    // them leaves the other two in English.
    t[500] = {"WhatsNewFallbackTitle", "What's New"};
    t[501] = {"WhatsNewNoNotesTitle", "What's New"};
    t[502] = {"WhatsNewNoNotesBody", "Release notes are not available for this build."};
    t[503] = {"AboutDialogCaption", "About QELVO"};
    t[504] = {"AboutDialogTitle", "QELVO"};
    t[505] = {"AboutDialogLabelVersion", "Version"};
    t[506] = {"AboutDialogLabelBuildId", "Build ID"};
    t[507] = {"AboutDialogLabelChannel", "Channel"};
    t[508] = {"AboutDialogLabelLanguage", "Language"};
    t[509] = {"AboutDialogClose", "Close"};
    t[510] = {"AboutDialogVendorLine", "QELVO for serious RYN print work."};
    t[511] = {"AboutDialogNoticesAccessibleName", "About notices"};
    t[512] = {"AboutDialogNoticeAiUpscaling", "AI upscaling notice: optional Real-ESRGAN/anime upscaling runs locally when enabled. Users are responsible for rights to source artwork and output use; cached upscaled intermediates may be stored locally and reused for RIP."};
    t[513] = {"AboutDialogNoticeVectorNesting", "Vector nesting notice: vector/contour nesting is geometric placement assistance; operators should verify previewed print and contour alignment before production."};
    t[514] = {"AboutDialogNoticeDiagnostics", "Diagnostics notice: crash/hang/update diagnostics may queue app/build/platform data, executable/install/log paths, diagnostic reason, technical details, dump size, and report text with raw recent log tails omitted from automatic upload. Source artwork and crash dump files are not uploaded by diagnostics reports."};
    // The list names the libraries the program is linked with and a file beside it, all as fixed
    // text. Adding, replacing or dropping a library does not change it; it has to be edited here
    // together with THIRD_PARTY_NOTICES.txt. Neither this notice nor the three before it has
    // built-in Russian.
    t[515] = {"AboutDialogNoticeQtRuntime", "Third-party notices: this build links Poppler, libcurl, OpenSSL, libtiff, libpng, libjpeg-turbo, libwebp, zlib, tinyxml2, Clipper, FreeType, fontconfig, Qt 6 and Little CMS 2, as installed from Debian packages. Their copyright and license notices are in THIRD_PARTY_NOTICES.txt beside the program."};
    t[516] = {"ContextUseFileAsItIsNow", "Use File as It Is Now"};
    // The highest id in use. kUiTextIdCount must be at least 518 for this assignment to stay
    // inside the array, since operator[] does not check. A new text after this one needs the count
    // raised first if it does not fit.
    t[517] = {"ContextUseFilesAsTheyAreNow", "Use Files as They Are Now"};
    // Hands the finished array over to the static table. The entries hold pointers to string
    // literals, which live as long as the program, so nothing they refer to ends with this lambda.
    return t;
  }();
  return table;
}

// Built-in Russian for part of the ids, asked by text_in_language after ru.json has given nothing.
// Null means that there is no such text, and russian_ui_texts turns it into an empty string so
// that the search goes on to English. A new Russian text needs only a case here, but its number
// has to match the English table: nothing compares the two, and a wrong number shows the text in
// another place. The pointers are to literals and must not be freed.
const char* russian_ui_text_or_null(UiTextId id) {
  switch (id) {
    // Equal to the English text but still worth its case: a hit here ends the search, so without a
    // ru.json entry the Russian interface shows this "OK" even when en.json gives "CommonOk"
    // another text. Without the case, the text from en.json would appear.
    case 0:
      return "OK";
    case 1:
      return "Отмена";
    case 2:
      return "Закрыть";
    case 3:
      return "<неизвестно>";
    case 4:
      return "<нет>";
    case 5:
      return "<не проверено>";
    // The Russian menu texts place "&" before letters of their own words, so the keys differ from
    // the English ones: "E&xit" answers to x, "В&ыход" in case 11 to ы.
    case 6:
      return "&Файл";
    case 7:
      return "&Добавить изображения...";
    case 8:
      return "Добавить &папку...";
    case 9:
      return "Добавить &архив...";
    case 10:
      return "&Отправить в RIP";
    case 11:
      return "В&ыход";
    case 12:
      return "&Принтер";
    case 13:
      return "&Цвет";
    case 14:
      return "&Черновая линеаризация...";
    case 15:
      return "&Линеаризация...";
    case 16:
      return "&Мастер линеаризации...";
    case 17:
      return "Экспорт линеаризации...";
    case 18:
      return "Импорт линеаризации...";
    case 19:
      return "Экспорт цветового конфига...";
    case 20:
      return "Импорт цветового конфига...";
    case 21:
      return "Цветовой конфиг QELVO";
    case 22:
      return "Доступны готовые цветовые конфиги.\nВыберите один для установки.";
    case 23:
      return "Пропустить";
    // Cases 24 to 26, the messages about the result of the color config offer, are absent. The
    // prompt in 21 to 23 is thus built-in Russian, while those messages need ru.json and otherwise
    // appear in English.
    case 27:
      return "&Процесс";
    case 28:
      return "&Настройки";
    case 29:
      return "Настройки &раскладки...";
    case 30:
      return "Настройки &задания...";
    case 31:
      return "Настройки &принтера...";
    case 32:
      return "&Производительность RIP...";
    case 33:
      return "Настройки &вывода...";
    case 34:
      return "&Копии по имени файла...";
    case 35:
      return "&Подписи листа...";
    case 36:
      return "&Обработка изображений...";
    case 37:
      return "&Горячая папка...";
    case 38:
      return "&Обновление...";
    case 39:
      return "&Что нового...";
    case 40:
      return "&Язык / единицы...";
    case 43:
      return "&Справка";
    case 44:
      return "Отправить &диагностический отчёт...";
    case 45:
      return "&О программе...";
    case 46:
      return "&Окно";
    case 47:
      return "&Свернуть";
    case 48:
      return "&Масштаб";
    case 49:
      return "Все окна на передний план";
    case 50:
      return "Отправка диагностического отчёта";
    // Makes the same promises as the English consent of id 51, in the same two paragraphs. Both
    // have to be kept equal in content, since the operator agrees to whichever is shown.
    case 51:
      return "Отправить в поддержку версию QELVO, последние шаги приложения, состояние среды выполнения и обезличенный недавний журнал?\n\nИзображения и содержимое файлов не передаются. Пути к файлам и конфиденциальные значения удаляются.";
    case 52:
      return "Диагностический отчёт поставлен в очередь на отправку. ID отчёта:";
    case 53:
      return "QELVO не удалось поставить диагностический отчёт в очередь:";
    // Ids 54 to 70, the texts about copies in file names, have no case. For id 54 in Russian the
    // order is ru.json, nothing here, en.json, and last the built-in "Filename Copies".
    case 71:
      return "Печать карты каналов";
    case 72:
      return "Создать тестовую карту каналов. Выберите, куда ее вывести.";
    case 73:
      return "Сохранить в папку";
    case 74:
      return "Отправить на принтер";
    case 75:
      return "Доступно обновление";
    // {time} keeps its English name inside the Russian text, here and in case 80. It is a marker
    // to be replaced and not a word, so translating it would leave it standing in the finished
    // label.
    case 76:
      return "Обновить · {time}";
    case 77:
      return "Последнее обязательное обновление";
    case 78:
      return "Последнее доступное обновление";
    case 79:
      return "Срок истёк; обновление обязательно при доступной сети.";
    case 80:
      return "Осталось активного времени: {time}.";
    // The only case between 80 and 402; the other Direct Print texts before 402 rely on ru.json.
    // The Russian speaks of film where the English says media, so it is narrower than the text it
    // stands for.
    case 379:
      return "Закончилась плёнка.";
    case 402:
      return "Принудительно отключить";
    case 403:
      return "Принудительное отключение Direct Print";
    // "Ready" stays in Latin letters here and in case 409, as the name of a printer state. Its two
    // uses should be changed together or not at all.
    case 404:
      return "Локальная операция Direct Print будет остановлена, а удерживаемое соединение закрыто без подтверждения того, что принтер перешёл в состояние Ready. Принтер может остаться на паузе или потребовать сброса. Очередь не продолжится автоматически. Отключить принудительно?";
    case 405:
      return "Защитная блокировка принтера";
    // Quotes the button of case 407, «Разблокировать», in the middle of the instructions, so the
    // two have to carry the same word. The text also says that printing does not resume by itself,
    // as the English does; that part matters to an operator standing at the machine and must not
    // be lost in rewording.
    case 406:
      return "Активна защита от столкновения (ошибка принтера 012008). Уберите препятствие и убедитесь, что путь каретки, высота платформы и состояние сервопривода безопасны. «Разблокировать» отправит точную штатную команду PrintExp и дождётся нового статуса снятой защиты. Печать автоматически не продолжится.";
    case 407:
      return "Разблокировать";
    case 408:
      return "Выполняется операция принтера";
    // Quotes «Отмена» and «Принудительно отключить», the texts of cases 1 and 402. ru.json can
    // replace any of these separately, so a file that renames a button has to bring its own
    // version of this message as well.
    case 409:
      return "QELVO не может закрыться, пока текущая операция принтера не достигнет подтверждённого конечного состояния. Сначала нажмите «Отмена». Если протокол завис, используйте «Принудительно отключить»: локальное соединение закроется без утверждения, что принтер перешёл в состояние Ready.";
    // Cases 446 to 458 cover the caption, labels and buttons of the update window. The values
    // shown beside them are mostly missing here, so without ru.json Russian labels can stand next
    // to English values such as "Up to date" (id 471).
    case 446:
      return "Состояние обновления";
    case 447:
      return "Сервер обновлений:";
    case 448:
      return "Текущая версия:";
    case 449:
      return "Текущая сборка:";
    case 450:
      return "Последняя версия:";
    case 451:
      return "Последняя сборка:";
    case 452:
      return "Политика обновления:";
    case 453:
      return "Сведения о последней проверке:";
    case 454:
      return "Что нового в новой версии:";
    case 455:
      return "Проверить сейчас";
    case 456:
      return "Обновить сейчас";
    case 457:
      return "Закрыть";
    case 458:
      return "Обновление";
    // Of the update texts after 458, only this one, 468 and 483 have a case, and all three concern
    // the time left before a mandatory update. Their neighbours, such as 463 for an update
    // required at once, fall through to English when ru.json lacks them.
    case 462:
      return "Доступно обязательное обновление; срок ещё не истёк.";
    case 468:
      return "Обязательное обновление (льготный период)";
    case 483:
      return "Оставшееся время";
    case 503:
      return "О программе QELVO";
    case 504:
      return "QELVO";
    case 505:
      return "Версия";
    case 506:
      return "ID сборки";
    case 507:
      return "Канал";
    case 508:
      return "Язык";
    case 509:
      return "Закрыть";
    case 510:
      return "QELVO для серьезной RYN-печати.";
    // The last id with built-in Russian. It names the group of notices, while the notices
    // themselves, 512 to 515, and the two menu texts 516 and 517 come from ru.json or appear in
    // English.
    case 511:
      return "Уведомления о программе";
    // Takes in ids without Russian, unassigned ids and numbers outside the table alike, negative
    // ones included, so callers need no check of their own. The answer has to be null and not an
    // English text: returning English here would end the search early, and a text from en.json
    // would no longer be reached.
    default:
      return nullptr;
  }
}

}  // namespace ryn
