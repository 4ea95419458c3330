// The LAN device tree: one root (text 10011 with the online and total counts), a
// node per discovered camera and, for a 4-channel camera, a node per channel.
// While a name filter is applied the root is the filter root and discovered
// cameras wait for the next show-all.
//
// Thread: GUI thread only.
#pragma once

#include "zelvaro/trees/tree_ctrl_drag.h"

class CCamera;

class CTreeLANDevList : public CTreeCtrlDrag {
public:
    void PreSubclassWindow() override;

    HTREEITEM InsertLanRoot();
    HTREEITEM InsertFilterRoot();
    HTREEITEM AddLanDevNode(CCamera* camera);
    int UpdateLanCount();
    int CountOnline() const;
    // Without filter (null or empty) every camera of the map; with one, the cameras
    // whose id, name or channel name holds it, compared by case folding.
    int RebuildLanTree(const char* filter);
    void ShowLanDevMenu(HTREEITEM item, int x, int y);

    LRESULT OnDevAdded(WPARAM wParam, LPARAM lParam);
    LRESULT OnDevStateChanged(WPARAM wParam, LPARAM lParam);
    void OnRButtonDown(UINT flags, CPoint point);
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

protected:
    DECLARE_MESSAGE_MAP()
};
