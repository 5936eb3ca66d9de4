// Carries the test programs' precompiled header (pch.h).
