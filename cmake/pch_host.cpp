// Host of the shared precompiled headers.
