// The OPOS device classes kivotst lists (string resources 61447 to 61465), one row per class: the class
// key under the OPOS root, the ProgID suffix of the class's control object, the display name (shown as
// the device type, exactly as stored), and "C" when the test claims the device before enabling it. One
// row has a fifth field that nothing reads.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivotst {

inline constexpr uint32_t kFirstClassRow = 61447;

inline constexpr std::string_view kDeviceClassRows[] = {
    "BumpBar\nBumpBar\nBump Bar\nC",                                    // 61447
    "CashChanger\nCashChanger\nCash Changer\nC",                        // 61448
    "CAT\nCAT\nCredit Authorizatoin Terminal\nC",                       // 61449
    "CoinDispenser\nCoinDispenser\nCoin Dispenser\nC",                  // 61450
    "FiscalPrinter\nFiscalPrinter\nFiscal Printer\nC",                  // 61451
    "HardTotals\nTotals\nHard Totals\n",                                // 61452
    "KeyLock\nKeyLock\nKey Lock\n\nOPOS.Keylock",                       // 61453
    "LineDisplay\nLineDisplay\nLine Display\nC",                        // 61454
    "MICR\nMICR\nMICR\nC",                                              // 61455
    "MSR\nMSR\nMagnetic Stripe Reader\nC",                              // 61456
    "PINPad\nPINPad\nPIN Pad\nC",                                       // 61457
    "POSKeyboard\nPOSKeyboard\nPOS Keyboard\nC",                        // 61458
    "POSPrinter\nPOSPrinter\nPrinter\nC",                               // 61459
    "RemoteOrderDisplay\nRemoteOrderDisplay\nRemote Order Display\nC",  // 61460
    "Scale\nScale\nScale\nC",                                           // 61461
    "Scanner\nScanner\nScanner\nC",                                     // 61462
    "SignatureCapture\nSigCap\nSignature Capture\nC",                   // 61463
    "ToneIndicator\nToneIndicator\nTone Indicator\n",                   // 61464
    "CashDrawer\nCashDrawer\nCash Drawer\n",                            // 61465
};
inline constexpr uint32_t kLastClassRow = kFirstClassRow + std::size(kDeviceClassRows) - 1;

}  // namespace kivotst
