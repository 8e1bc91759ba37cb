// Anchors the precompiled test headers; nothing of it is linked.
