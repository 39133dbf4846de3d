#include "interface/link.h"

Link::Link() = default;

Link::~Link() = default;

bool Link::isInitialized() const { return false; }

void Link::doUpdateData(const DataContainer& /*container*/) {}
