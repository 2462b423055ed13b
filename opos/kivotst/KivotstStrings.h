// kivotst's string table, command ids and control ids: the texts the program shows, each under the
// number its resources gave it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivotst {

// ---- strings ----
// The document template (resource 128): window title, -, file name root, -, -, type id, type name.
inline constexpr std::string_view kDocTemplate =
    "ZUN OPOS Health Check Utility\n\nKivots\n\n\nKivotst.Document\nKivots Document";
// Ends in a backslash so a class key can follow directly.
inline constexpr std::string_view kOposRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\";             // 61446
inline constexpr std::string_view kColumnDeviceName = "Device Name";                               // 61485
inline constexpr std::string_view kColumnDeviceType = "Device Type";                               // 61486
// Filled with a class row's ProgID suffix, for example "OPOS.Scanner".
inline constexpr std::string_view kProgIdFormat = "OPOS.%s";                                       // 61487
inline constexpr std::string_view kTimeFormat = "%H:%M:%S";                                        // 61488
// For example "CashDrawer1 was tested at 14:05:09.".
inline constexpr std::string_view kHeaderFormat = "%s was tested at %s.";                          // 61489
// Two spaces follow the period, as in "Test Succeeded.  Health Text = "OK"".
inline constexpr std::string_view kSummaryWithText = "Test %s.  Health Text = \"%s\"";             // 61490
inline constexpr std::string_view kFailed = "Failed";                                              // 61491
inline constexpr std::string_view kSucceeded = "Succeeded";                                        // 61492
inline constexpr std::string_view kDetails = "Details";                                            // 61493
// The step text comes first, then the result name, for example "Open("LineDisplay1")  RC =
// OPOS_SUCCESS".
inline constexpr std::string_view kStepWithResult = "%s  RC = %s";                                 // 61510
inline constexpr std::string_view kStepOpen = "Open(\"%s\")";                                      // 61511
// With the starting time-out this reads "Claim(5000)".
inline constexpr std::string_view kStepClaim = "Claim(%i)";                                        // 61512
inline constexpr std::string_view kStepEnable = "Enable(TRUE)";                                    // 61513
inline constexpr std::string_view kStepClose = "Close()";                                          // 61514
// Filled with the level from the combo, 1 to 3.
inline constexpr std::string_view kStepCheckHealth = "CheckHealth(%i)";                            // 61515
inline constexpr std::string_view kStepHealthText = "CheckHealthText() = \"%s\"";                  // 61516
inline constexpr std::string_view kSummaryPlain = "Test %s.";                                      // 61517
// Three places in order: the ProgID, the control object's description and its version text.
inline constexpr std::string_view kNoteTestedWith = "Tested with %s (\"%s\") Common Object. %s.";  // 61519
inline constexpr std::string_view kLoadFailed = "Failed to load the Common Object %s.";            // 61520
// Two places: the service object's description and its version text.
inline constexpr std::string_view kNoteServiceObject = "Service Object = \"%s\" %s.";              // 61521
// Used by ResultName for codes with no name, for example "RC = 200".
inline constexpr std::string_view kOtherResult = "RC = %i";
// Three integer places, filled in order.
inline constexpr std::string_view kVersionFormat = "Version %i.%i Build %i";
// The status bar's text when the window is made.
inline constexpr std::string_view kReady = "Ready";

// The OPOS result names (strings 61494-61508): 0, then 101 to 114.
inline constexpr std::string_view kResultNames[] = {
    "OPOS_SUCCESS",    "OPOS_E_CLOSED",  "OPOS_E_CLAIMED",    "OPOS_E_NOTCLAIMED", "OPOS_E_NOSERVICE",
    "OPOS_E_DISABLED", "OPOS_E_ILLEGAL", "OPOS_E_NOHARDWARE", "OPOS_E_OFFLINE",    "OPOS_E_NOEXIST",
    "OPOS_E_EXISTS",   "OPOS_E_FAILURE", "OPOS_E_TIMEOUT",    "OPOS_E_BUSY",       "OPOS_E_EXTENDED"};

// ---- commands ----
inline constexpr uint32_t ID_TEST_DEVICE = 32771;
// Shared by the "&Refresh" menu item and the F5 accelerator; both reach OnCommand under this id.
inline constexpr uint32_t ID_VIEW_REFRESH = 32772;
inline constexpr uint32_t ID_CLAIM_TIMEOUT = 32773;
inline constexpr uint32_t ID_APP_ABOUT = 57664;
inline constexpr uint32_t ID_APP_EXIT = 57665;
// The same number as IDC_STATUS_BAR; OnCommand treats it as the status bar toggle.
inline constexpr uint32_t ID_VIEW_STATUS_BAR = 59393;

// ---- controls of the main window ----
inline constexpr int32_t IDC_LEVEL = 1001;         // combo box of the dialog bar
// Handled in OnCommand together with ID_TEST_DEVICE, so the button and the menu item start the
// same test.
inline constexpr int32_t IDC_CHECK_HEALTH = 1002;  // button
inline constexpr int32_t IDC_CLEAR_RESULTS = 1003;
inline constexpr int32_t IDC_DEVICE_LIST = 59648;  // the splitter's left pane
inline constexpr int32_t IDC_RESULT_TREE = 59649;  // its right pane
inline constexpr int32_t IDC_STATUS_BAR = 59393;

// ---- the claim time-out dialog (139) ----
inline constexpr int32_t IDC_TIMEOUT_EDIT = 1006;
inline constexpr int32_t IDC_TIMEOUT_SPIN = 1007;  // steps the edit field

}  // namespace kivotst
