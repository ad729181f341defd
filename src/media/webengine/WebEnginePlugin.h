#pragma once

#include "media/WebPageFactory.h"

#include <QObject>

namespace quillary {

// The plugin's root object: makes the pages over Qt WebEngine. Main thread only.
class WebEnginePlugin : public QObject, public WebPageFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuillaryWebPageFactory_iid)
    Q_INTERFACES(quillary::WebPageFactory)
public:
    EmbeddedPage *createPage(EmbeddedPageOptions options, QWidget *parent) override;
};

} // namespace quillary
