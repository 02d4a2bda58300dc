#pragma once

#include <QString>

class QWidget;

// The math page's view lives in a module of its own (libzoq_math.so beside the executable), so
// that the web engine, its GL contexts and its libraries cost nothing until a reply has math.
// The view is a plain QWidget here: content goes in through its invokable `setContent(QString)`
// and its height comes out through its `heightChanged(double)` signal.
namespace mathview {

using Factory = QWidget *(*)(QWidget *parent);

// Whether math can be typeset: the page's scripts are installed and the module is there.
bool available();
// A new math view, loading the web engine on first use; null when it cannot be had.
QWidget *create(QWidget *parent);
void setContent(QWidget *view, const QString &content);
// Whether the web engine has been loaded into this process.
bool isLoaded();

// A process that links the view itself (the tests) hands its factory over instead.
void registerFactory(Factory factory);

} // namespace mathview

namespace mathscripts {
// The folder that holds katex/, marked/ and dompurify/, or empty when they are not installed.
QString root();
} // namespace mathscripts

