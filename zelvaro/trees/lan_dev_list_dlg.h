// The device-list panel, first tab of the left panel: a filter box, show-all and
// search buttons, and the tree of the mode (LAN or account; the other is hidden).
// The main window lends it and both trees its device map at start-up.
//
// Thread: GUI thread only.
#pragma once

#include <string>

#include "zelvaro/app/public_dlg.h"
#include "zelvaro/trees/tree_lan_dev_list.h"
#include "zelvaro/trees/tree_wan_dev_list.h"

class CDevMap;

inline constexpr UINT IDD_DLG_LAN_DEV_LIST = 131;
inline constexpr int IDC_BTN_SHOW_ALL = 1062;
inline constexpr int IDC_BTN_SEARCH = 5038;
inline constexpr int IDC_EDIT_FILTER = 1010;
inline constexpr int IDC_TREE_LAN = 1008;
inline constexpr int IDC_TREE_WAN = 1009;

class CLANDevListDlg : public CPublicDlg {
public:
    explicit CLANDevListDlg(CWnd* parent = nullptr);

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    CTreeLANDevList m_treeLan;
    CTreeWANDevList m_treeWan;
    CDevMap* m_pDevMap = nullptr;

    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnShowAll();
    void OnSearch();
    LRESULT OnDevAdded(WPARAM wParam, LPARAM lParam);
    LRESULT OnDevStateChanged(WPARAM wParam, LPARAM lParam);
    LRESULT OnGroupList(WPARAM wParam, LPARAM lParam);
    LRESULT OnDevListCount(WPARAM wParam, LPARAM lParam);
    LRESULT OnDevListMaps(WPARAM wParam, LPARAM lParam);
    LRESULT OnChannelSelected(WPARAM wParam, LPARAM lParam);

private:
    bool IsLanMode() const;
    std::string m_strFilter;  // the filter of the last rebuild (empty: none)
    int Rebuild(const char* filter);

    DECLARE_MESSAGE_MAP()
};
