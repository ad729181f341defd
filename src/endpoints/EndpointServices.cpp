#include "api/APIClient.h"

#include "NoteWriteOrder.h"
#include "store/LibraryStore.h"
#include "store/NoteBirth.h"
#include "store/OpQueue.h"
#include "store/RecoveryRequestIDs.h"

namespace quillary {

EndpointServices EndpointServices::processWide()
{
    EndpointServices services;
    services.queue = &OpQueue::shared();
    services.store = LibraryStore::shared();
    services.noteBirth = &NoteBirth::shared();
    services.requestIds = &RecoveryRequestIDs::shared();
    services.writeOrder = &NoteWriteOrder::shared();
    return services;
}

const EndpointServices &APIClient::endpointServices() const
{
    // Taken on first use, not at construction: opening the store is the first endpoint's cost.
    if (!m_endpointServices) {
        m_endpointServices = EndpointServices::processWide();
    }
    return *m_endpointServices;
}

} // namespace quillary
