// Until the web interface exists the window shows the state of the link to the daemon.
'use strict';
const show = (state) => {
  document.getElementById('state').textContent = state && state.state ? state.state : 'unknown';
};
window.brelk.listen('brelk:connection', show);
window.brelk.invoke('connection_get', {}).then((now) => show(now.state), () => {});
