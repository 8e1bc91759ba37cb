// Plate drawing comes with the CAM editor.
"use strict";
