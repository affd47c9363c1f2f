// The names the writers take for their character encodings and code pages,
// checked before a run so that an unknown one is refused instead of being
// replaced by a default or failing the run half-way.
#pragma once

#include <QString>

enum TEncodingSwitch { esHTMLEncoding, esXMLEncoding, esDBFCodePage };

// Empty when the writer takes the name as it stands (an empty name is the
// writer's default); else why not, with the names it takes.
QString EncodingNameRefusal(TEncodingSwitch kind, const QString& name);
