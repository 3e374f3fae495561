// Preloaded into HTTP peers that kavrik's tests start: a server that would
// listen on every interface listens on the loopback address only, and each
// server says on standard error where it listens, one line
// "kavrik-peer listening <port>", so that a test waits for that line
// instead of polling the port (PORT=0 lets the system choose the port).
'use strict';
const net = require('node:net');
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  if ((typeof args[0] === 'number' || typeof args[0] === 'string') &&
      (args.length < 2 || typeof args[1] === 'function')) {
    args.splice(1, 0, '127.0.0.1');
  }
  this.once('listening', () => {
    const address = this.address();
    if (address && typeof address === 'object') {
      process.stderr.write(`kavrik-peer listening ${address.port}\n`);
    }
  });
  return listen.apply(this, args);
};
