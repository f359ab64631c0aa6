export { invoke, channel } from './bridge';
export type { HostChannel, VeltoHostBridge } from './bridge';
export { hostFetch } from './http';
export { service } from './activeService';
export type { BackgroundChoice, StatusMenuServer, VeltoService } from './service';
export { minimizeWindow, closeWindow, pageReady, restWindow } from './window';
