// Saving and restoring a control's layout into a store its owner hands
// over, and the store itself: four typed reads and writes under text keys,
// each answering whether it succeeded.
#pragma once

#include <string>

class CStateStore
{
public:
    virtual ~CStateStore() = default;
    virtual bool WriteText(const std::string& key, const std::string& value) = 0;
    virtual bool WriteInt(const std::string& key, int value) = 0;
    // False when the key is absent.
    virtual bool ReadText(const std::string& key, std::string& value) = 0;
    virtual bool ReadInt(const std::string& key, int& value) = 0;
};

class StateManagementInterface
{
public:
    virtual ~StateManagementInterface() = default;
    virtual bool SaveState(CStateStore& store) = 0;
    virtual bool LoadState(CStateStore& store) = 0;
};
