#pragma once

#include <QObject>

namespace quillary::test {

// Stands in for one of the app's plugins: a module loaded with dlopen through loadAppPlugin,
// whose static initialiser leaks one block (made by leakFromAModuleInitialiser).
class LeakStandInPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "app.quillary.test.LeakStandIn")
};

} // namespace quillary::test
