'use strict';
module.exports = require('./stub-daemon.js');
