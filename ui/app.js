'use strict';
// Stands in until the dashboard script arrives.
document.getElementById('app').textContent = 'quorvalemint';
