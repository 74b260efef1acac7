/*
 * Declares the code page 936 lead-byte test, which judges one byte alone.
 */
#pragma once

bool IsLeadByte936(unsigned char byte);
