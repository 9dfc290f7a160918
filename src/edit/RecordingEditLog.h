#pragma once

#include <QLoggingCategory>

namespace veltrim {

// The edit model: media loading, composition and export ("veltrim.edit").
Q_DECLARE_LOGGING_CATEGORY(lcEdit)

} // namespace veltrim
