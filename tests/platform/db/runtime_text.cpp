// Compiled twice by the tests: with CONSTANT_TEXT it must compile, without it it
// must not, since a statement's text cannot come from a value known only at run
// time.
#include <string>

#include "platform/db/sql_text.h"

db::SqlText Statement(const std::string& text)
{
#ifdef CONSTANT_TEXT
    (void)text;
    return db::SqlText("SELECT 1");
#else
    return db::SqlText(text.c_str());
#endif
}
