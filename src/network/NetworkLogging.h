#pragma once
// The logging categories of the gateway client and the cloud dictation session.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGatewayClient)
Q_DECLARE_LOGGING_CATEGORY(lcDictationSession)
