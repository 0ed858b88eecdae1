'use strict';
// Answers a test holds back: a request that fits a hold reaches the sample daemon only when the test
// releases it, so an assertion about "while the answer is on its way" never races a timer.

const h = require('./harness');

function heldAnswers(daemon) {
  const holds = [];
  const exchange = (a) => h.daemonExchange(daemon.port, a.method, a.path, a.body);
  return {
    // The next request for which `fits(args)` is true waits. `arrived` settles with its arguments once
    // it is waiting; `release()` lets it go on to the daemon.
    hold(fits) {
      let arrive;
      let release;
      const held = {
        fits,
        taken: false,
        arrived: new Promise((resolve) => { arrive = resolve; }),
        opened: new Promise((resolve) => { release = resolve; }),
      };
      held.arrive = arrive;
      held.release = () => release();
      holds.push(held);
      return held;
    },
    native: {
      daemon_request: async (a) => {
        const held = holds.find((x) => !x.taken && x.fits(a));
        if (held) {
          held.taken = true;
          held.arrive(a);
          await held.opened;
        }
        return exchange(a);
      },
    },
  };
}

// A request's path without its query, and one query value of it.
const pathOf = (a) => a.path.split('?')[0];
const queryOf = (a, key) => new URLSearchParams(a.path.split('?')[1] || '').get(key);

module.exports = { heldAnswers, pathOf, queryOf };
