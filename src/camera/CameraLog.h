#pragma once

#include <QLoggingCategory>

// The camera's logging category: capture, devices, segmentation, the sheet.
Q_DECLARE_LOGGING_CATEGORY(lcCamera)
