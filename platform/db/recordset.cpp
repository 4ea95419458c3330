/*
 * Builds the recordset from column names and rows already read, and looks up values of the current
 * row.
 */
#include "platform/db/recordset.h"

#include <sqlite3.h>

#include <strings.h>

#include "platform/db/connection.h"

namespace db {

Recordset::Recordset(std::vector<std::string> names, std::vector<std::vector<Field>> rows)
    : m_names(std::move(names)), m_rows(std::move(rows))
{
}

// Compares lengths first, then letters without case, and the leftmost match wins when two columns
// share a name. The row is checked only after a match, so an unknown name is reported even past
// the end.
const Field& Recordset::GetField(std::string_view name) const
{
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i].size() == name.size() && strncasecmp(m_names[i].c_str(), name.data(), name.size()) == 0)
            return GetField(static_cast<int>(i));
    }
    throw Error(SQLITE_RANGE, "no column " + std::string(name) + " in the recordset");
}

const Field& Recordset::GetField(int index) const
{
    if (IsEOF())
        throw Error(SQLITE_RANGE, "no current row in the recordset");
    if (index < 0 || static_cast<size_t>(index) >= m_names.size())
        throw Error(SQLITE_RANGE, "column index out of range");
    return m_rows[m_current][static_cast<size_t>(index)];
}

} // namespace db
