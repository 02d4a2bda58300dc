// Linked into processes that carry the math view themselves: the loader uses this factory
// instead of loading the module.
#include "views/conversation/KaTeXWebView.h"
#include "views/conversation/MathViewLoader.h"

namespace {
QWidget *makeView(QWidget *parent)
{
    return new KaTeXWebView(parent);
}
const bool registered = [] {
    mathview::registerFactory(&makeView);
    return true;
}();
} // namespace
