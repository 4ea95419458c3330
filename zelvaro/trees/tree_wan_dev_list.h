// The account device tree: a root named after the account user, a node per group
// of the account (group map of the main window) and the cameras under their
// groups (under the root when the group is unknown); a background menu to add a
// device and to open the authorisation page.
//
// Thread: GUI thread only.
#pragma once

#include "zelvaro/trees/tree_ctrl_drag.h"

class CCamera;
struct GroupRecord;

class CTreeWANDevList : public CTreeCtrlDrag {
public:
    HTREEITEM InsertWanRoot();
    HTREEITEM InsertFilterRoot();
    HTREEITEM AddGroupNode(GroupRecord* group);
    HTREEITEM AddWanDevNode(CCamera* camera);
    int RebuildWanTree(const char* filter);
    void ShowWanDevMenu(HTREEITEM item, int x, int y);
    void ShowWanBackMenu(int x, int y);
    // Opens "http://<server>/plsvr/<user>.html"; a refusal shows a message box.
    void OpenAuthorizePage();

    LRESULT OnDevStateChanged(WPARAM wParam, LPARAM lParam);
    void OnRButtonDown(UINT flags, CPoint point);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The main window's group map: the groups of its device map (not owned).
    CDevMap* m_pGroupMap = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
};
