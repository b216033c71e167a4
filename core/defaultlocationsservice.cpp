/*
 * Defines the fixed name under which the default media locations interface is offered.
 */
#include "defaultlocationsservice.h"

QString DefaultLocationsService::serviceName()
{
    return QStringLiteral("DefaultLocationsService");
}
