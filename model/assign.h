// The parts' setters: a field takes a new value, and the caller announces it
// only when it really changed.
#pragma once

template <typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
