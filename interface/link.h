#pragma once
// The linked-app channel: pairing with a companion application and encrypted
// uploads of the current state. Nothing in the program starts it; the pairing
// and upload protocol is still to be written, so it never reports itself
// initialised and takes no data.
#include "interface/data_container.h"

class Link {
public:
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool isInitialized() const;
    void doUpdateData(const DataContainer& container);
};
