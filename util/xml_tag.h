// Plain-text reader of one XML element's text: the first "<tag>" or "<tag " wins,
// nesting is not matched, entities stay as they are, a self-closing element is absent.
#pragma once

// Copies the text between the opening tag's '>' and the next "</tag>" into out
// (at most size - 1 characters); false when the element is not found.
bool QoGetXmlText(const char* xml, const char* tag, char* out, int size);

// *value = 0, then atoi of the element's text (at most 31 characters) when found.
bool QoGetXmlInt(const char* xml, const char* tag, int* value);
