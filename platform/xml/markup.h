// The markup kit: a small XML reader and writer over one document, with a current
// position per level as the calling code expects (add or find an element at the
// current level, enter it, leave it).
//
// Threads: one object per thread; no shared state.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class CMarkup {
public:
    CMarkup();
    ~CMarkup();
    CMarkup(const CMarkup&) = delete;
    CMarkup& operator=(const CMarkup&) = delete;

    // Writer. AddElem appends an element after the last one of the current level and
    // makes it the current element; the text is escaped when written out.
    bool AddElem(const char* name, const char* text = nullptr);
    bool AddElem(const char* name, long long number);
    // The document as compact text, without a declaration.
    std::string GetDoc() const;

    // Reader. Loads length bytes (no terminating NUL needed). Returns whether the
    // text parsed cleanly; the part read before an error stays usable, so a cut
    // document that still has its root can be read.
    bool SetDoc(const char* data, std::size_t length);
    // Next element after the current position of this level, in document order,
    // named name (any name when null); it becomes the current element.
    bool FindElem(const char* name = nullptr);
    // Back to before the first element of this level.
    void ResetMainPos();

    // The current element becomes the parent level (position before its first child);
    // false when there is no current element.
    bool IntoElem();
    // Back to the parent level; the parent becomes the current element again.
    bool OutOfElem();

    // Text directly inside the current element (empty when none).
    std::string GetData() const;
    // Whether the current element has an element child with this name.
    bool HasChildElem(const char* name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// Base 10 integer, optional sign, surrounding blanks allowed; false when the text
// is not a number or does not fit in [min, max].
bool ParseDecimal(const std::string& text, long long min, long long max, long long* out);
