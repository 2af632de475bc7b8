/*
 * Numbers and stores each request before announcing it, so slots already read the new value.
 */
#include "app/services/send_request_bus.h"

SendRequestBus &SendRequestBus::instance()
{
    static SendRequestBus bus;
    return bus;
}

void SendRequestBus::request(const QString &dossier)
{
    ++m_counter;
    m_value = SendRequest{dossier, m_counter};
    Q_EMIT changed();
}
