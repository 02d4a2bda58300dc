// The entry of the math module, loaded by the app on the first reply with math.
#include "views/conversation/KaTeXWebView.h"

extern "C" Q_DECL_EXPORT QWidget *zoq_create_math_view(QWidget *parent)
{
    return new KaTeXWebView(parent);
}
