// One account group as the main window keeps it: key "<user>::<Id>" in
// CZelvaroDlg::m_mapGroup, read by the device-list panel. Zero-filled when made.
//
// Threads: written by Tirvane's worker, read on the GUI thread; both under the
// device map's lock.
#pragma once

#include <map>
#include <memory>
#include <string>

struct GroupRecord {
    int Id = 0;
    char Name[128] = {};
};

using GroupMap = std::map<std::string, std::unique_ptr<GroupRecord>>;
