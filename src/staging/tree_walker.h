// Copies a folder's tree into another folder, or deletes a folder's tree.
#ifndef QVUPDATE_STAGING_TREE_WALKER_H_
#define QVUPDATE_STAGING_TREE_WALKER_H_
#endif  // QVUPDATE_STAGING_TREE_WALKER_H_
