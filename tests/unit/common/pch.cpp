// The compilation that builds the precompiled header shared by the test programs (pch.h).
