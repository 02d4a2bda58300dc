#include "platform/ui/DisplayConnection.h"

#include <QByteArray>
#include <QtGlobal>

namespace displayconnection {
void prepare()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}
} // namespace displayconnection
