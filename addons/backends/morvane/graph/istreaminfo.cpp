#include "istreaminfo.h"

IStreamInfo::~IStreamInfo() = default;
