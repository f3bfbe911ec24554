// One step of an ONVIF client session against zanthe-camera, with the npm
// package "onvif" (its Cam class): connects as USER with PASSWORD, does
// ACTION and prints one JSON line with what the camera answered.
//   node onvif_client.js PORT USER PASSWORD ACTION [ARGUMENTS...]
// ACTION: profiles | create-text TEXT X Y | create-clock | move TOKEN TEXT X Y
//         | list | delete TOKEN
// With ONVIF_AUTH=digest the client uses HTTP Digest instead of WS-Security.
'use strict';
const { Cam } = require('onvif');

const [port, username, password, action, ...args] = process.argv.slice(2);
const white = { X: 255, Y: 255, Z: 255 };

function print(result) {
    process.stdout.write(JSON.stringify(result) + '\n');
}
function fail(error, xml) {
    print({ error: String(error && error.message ? error.message : error), xml: xml || '' });
    process.exit(1);
}
// Bounded: a step never outlives 20 s.
setTimeout(() => fail('timed out'), 20000).unref();

const cam = new Cam({
    hostname: '127.0.0.1', port: Number(port), username, password, timeout: 10000,
    preserveAddress: true, useWSSecurity: process.env.ONVIF_AUTH !== 'digest'
}, function (error, _unused, xml) {
    if (error) {
        return fail(error, xml);
    }
    const done = (err, value, xml2) => (err ? fail(err, xml2) : print(value));
    switch (action) {
    case 'profiles':
        return this.getStreamUri({ protocol: 'RTSP' }, (err, uri, xml2) => {
            if (err) {
                return fail(err, xml2);
            }
            print({
                profiles: this.profiles.map((p) => p.$.token),
                source: this.activeSource.videoSourceConfigurationToken,
                uri: uri.uri
            });
        });
    case 'create-text':
        return this.createOSD({
            position: { x: Number(args[1]), y: Number(args[2]) }, plaintext: args[0],
            fontSize: 64, colorspace: 'RGB', fontColor: white
        }, (err, data, xml2) => done(err, err ? null : { token: data.createOSDResponse.OSDToken },
                                     xml2));
    case 'create-clock':
        return this.createOSD({
            position: 'LowerRight', dateFormat: 'yyyy-MM-dd', timeFormat: 'HH:mm:ss',
            fontSize: 48, colorspace: 'RGB', fontColor: white
        }, (err, data, xml2) => done(err, err ? null : { token: data.createOSDResponse.OSDToken },
                                     xml2));
    case 'move':
        return this.setOSD({
            OSDToken: args[0], plaintext: args[1],
            position: { x: Number(args[2]), y: Number(args[3]) },
            fontSize: 64, colorspace: 'RGB', fontColor: white
        }, (err, _data, xml2) => done(err, err ? null : { moved: args[0] }, xml2));
    case 'list':
        return this.getOSDs((err, data, xml2) => done(err, err ? null : {
            // An empty answer reaches us as an empty string.
            osds: [].concat(data.getOSDsResponse.OSDs || []).filter(Boolean).map((o) => ({
                token: o.$.token,
                position: o.position.type,
                text: o.textString ? (o.textString.plainText !== undefined
                    ? String(o.textString.plainText)
                    : o.textString.dateFormat + ' ' + o.textString.timeFormat) : ''
            }))
        }, xml2));
    case 'delete':
        return this.deleteOSD(args[0], (err, _data, xml2) => done(err, err ? null :
            { deleted: args[0] }, xml2));
    default:
        return fail('unknown action ' + action);
    }
});
