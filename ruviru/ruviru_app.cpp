#include "ruviru/ruviru_app.h"

namespace {
// Default priority: constructed after the log object (which has its own, earlier
// priority) and so destroyed before it.
CKavexRuviruApp g_app;
} // namespace

CKavexRuviruApp::CKavexRuviruApp()
{
    InitInstance();
}

bool CKavexRuviruApp::InitInstance()
{
    return true;
}

CKavexRuviruApp& RuviruApp()
{
    return g_app;
}
