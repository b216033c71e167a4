/*
 * Out-of-line virtual destructor for the stream-info interface.
 */
#include "graph/istreaminfo.h"

IStreamInfo::~IStreamInfo() = default;
