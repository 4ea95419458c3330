// A client-side recordset: every row of the result is read when the statement
// runs, so the connection is free again before the caller looks at the first row.
//
// Threads: a recordset is plain data; one thread reads it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// The type of one value. Integers are typed by the range their value fits, as a
// 16-bit, 32-bit or 64-bit column would give them.
enum class FieldType { Null, SmallInt, Integer, BigInt, Double, Text, Binary };

struct Field {
    FieldType type = FieldType::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text; // Text and Binary

    bool IsInteger() const { return type == FieldType::SmallInt || type == FieldType::Integer || type == FieldType::BigInt; }
};

class Recordset {
public:
    Recordset(std::vector<std::string> names, std::vector<std::vector<Field>> rows);

    long GetRecordCount() const { return static_cast<long>(m_rows.size()); }
    // True past the last row (and at once for an empty result).
    bool IsEOF() const { return m_current >= m_rows.size(); }
    void MoveFirst() { m_current = 0; }
    void MoveNext()
    {
        if (m_current < m_rows.size())
            ++m_current;
    }

    int GetFieldCount() const { return static_cast<int>(m_names.size()); }
    const std::string& GetFieldName(int index) const { return m_names.at(static_cast<size_t>(index)); }
    // The named column of the current row; names compare without case. Throws
    // Error at the end of the rows or for a name the result does not have.
    const Field& GetField(std::string_view name) const;
    // The column at index (0 = first) of the current row; Error as above.
    const Field& GetField(int index) const;

private:
    std::vector<std::string> m_names;
    std::vector<std::vector<Field>> m_rows;
    size_t m_current = 0;
};

using RecordsetPtr = std::unique_ptr<Recordset>;

} // namespace db
