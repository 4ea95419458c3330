// Dialog 556, the flow statistics window: four figures beside the chart.
#include "platform/ui/res/dialog_template.h"
#include "zelvaro/res/templates.h"

namespace {

// Rows are 16 units apart, with edits at y 4, 20, 36 and 52 and their labels 2 units lower to line
// up with the text. The labels have ids so that the language can replace them, while the units use
// -1 and stay as written. ES_READONLY stops typing but still lets the program set the figures.
// Static 5047 reserves the chart's area, which ends at x 220 and y 68, inside the 223 x 70 dialog.
const DlgItemTemplate kBpsItems[] = {
    {CtrlKind::Static, 5070, {4, 6, 30, 8}, SS_LEFT, "Current:"},
    {CtrlKind::Edit, 5048, {36, 4, 36, 12}, ES_READONLY | ES_AUTOHSCROLL, ""},
    {CtrlKind::Static, -1, {74, 6, 18, 8}, SS_LEFT, "Kbps"},
    {CtrlKind::Static, 5071, {4, 22, 30, 8}, SS_LEFT, "MAX:"},
    {CtrlKind::Edit, 5044, {36, 20, 36, 12}, ES_READONLY | ES_AUTOHSCROLL, ""},
    {CtrlKind::Static, -1, {74, 22, 18, 8}, SS_LEFT, "Kbps"},
    {CtrlKind::Static, 5072, {4, 38, 30, 8}, SS_LEFT, "Average:"},
    {CtrlKind::Edit, 5045, {36, 36, 36, 12}, ES_READONLY | ES_AUTOHSCROLL, ""},
    {CtrlKind::Static, -1, {74, 38, 18, 8}, SS_LEFT, "Kbps"},
    {CtrlKind::Static, 5073, {4, 54, 30, 8}, SS_LEFT, "Lost:"},
    {CtrlKind::Edit, 5046, {36, 52, 36, 12}, ES_READONLY | ES_AUTOHSCROLL, ""},
    {CtrlKind::Static, -1, {74, 54, 18, 8}, SS_LEFT, "%"},
    {CtrlKind::Static, 5047, {96, 2, 124, 66}, SS_LEFT, ""},
};

} // namespace

const DialogTemplate kDialogBpsTemplate = {556, "DIALOG_BPS", {0, 0, 223, 70},
                                           WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, "Flow Statistics",
                                           kBpsItems};
