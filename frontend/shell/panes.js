// Shared interface kit: panes.
"use strict";
