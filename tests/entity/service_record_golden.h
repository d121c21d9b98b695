/*
 * Supplies JSON texts as string literal macros that a test can use both as input and as expected
 * output. Small objects are spliced into larger ones: the decoration item goes into a two-slot
 * map, the map into users and authors, and an author into supporters, posts, comments and rank
 * items. The compiler joins adjacent literals, so a macro that embeds another stops its first
 * literal right after a colon or bracket and closes with one that supplies the missing brackets. A
 * nested text appears in full inside its parents, so editing one small object also changes the
 * expected text of the objects built on it.
 */
#pragma once
// Golden objects of the service records, written from their record tables: every key in table
// order with a value unlike its start value. Shared by the record tests.

#define G_DECO                                                                                               \
    R"({"id":11,"itemCode":"gold_frame","itemName":"金色头像框","itemType":"avatar_frame","assetFormat":"png","renderMode":"image_9slice","iconUrl":"https://cdn.example.invalid/i.png","previewUrl":"https://cdn.example.invalid/p.png","resourceUrl":"https://cdn.example.invalid/r.png","configJson":"{\"speed\":2}","description":"限时装饰","owned":true,"equipped":true,"expired":true,"expireAt":"2025-01-01 00:00:00"})"
// Two slots out of alphabetical order: the map keeps the reply's order.
#define G_DECO_MAP R"({"badge":)" G_DECO R"(,"avatar_frame":)" G_DECO "}"

// The map is the last key and brings its own closing brace, so the separate brace after it closes
// the user. gender, status and communityRole are quoted digits while gold and birthday are bare
// numbers. The tests compare written text, so the quotes are part of what is checked.
#define G_USER                                                                                                                                                                                                                                                                                                                                                                 \
    R"({"id":7,"mobile":"13800000000","mobileCountryCode":"86","nick":"林远","avatar":"avatar/7.png","avatarAvailable":true,"birthday":946656000,"gender":"2","provinceCity":"浙江 杭州","bio":"写长篇","status":"1","communityRole":"1","gold":120,"createdAt":"2024-01-01 08:00:00","openApple":true,"openQQ":true,"openWB":true,"openWX":true,"decorationMap":)" G_DECO_MAP \
    "}"

// false for avatarAvailable and self still proves that the key was read, because this record's
// flags start as null. The text also sits inside posts, comments, supporters, rank items and room
// records, so an author key added here reaches those as well.
#define G_AUTHOR                                                                                                                                                                                                                                         \
    R"({"id":9,"nick":"青山","avatar":"avatar/9.png","avatarAvailable":false,"gender":"female","provinceCity":"四川-成都","bio":"简介","communityRole":"2","self":false,"followedByMe":true,"followsMe":true,"friend":true,"decorationMap":)" G_DECO_MAP \
    "}"

// The ids 21, 1001, 7 and 3 all differ, so a record that stored one of them under another's key
// would write back a wrong number.
#define G_ROOM_USER                                                                                                                                                                                                                                                                                                                                         \
    R"({"id":21,"roomId":1001,"userId":7,"userNick":"林远","userAvatar":"avatar/7.png","userAvatarAvailable":false,"deviceId":3,"deviceName":"MacBook","deviceUuid":"u-1","wordCount":1200,"status":"3","joinIndex":2,"lastWriteAt":"2024-05-01 08:10:00","createdAt":"2024-05-01 08:00:00","updatedAt":"2024-05-01 08:10:00","decorationMap":)" G_DECO_MAP \
    "}"

// completedAt and failedAt are both filled, because a key left null would look the same as one
// that was never read. The stage count of 300 words and the total of 1300 differ, so mixing them
// up shows.
#define G_PROGRESS                                                                                           \
    R"({"id":31,"roomId":1001,"userId":7,"currentStageNo":2,"currentStageWordCount":300,"totalWordCount":1300,"completedStageCount":1,"status":"1","currentStageStartedAt":"2024-05-01 08:05:00","completedAt":"2024-05-01 09:00:00","failedAt":"2024-05-01 09:30:00"})"

// challengeConfig is a string that holds JSON, not a nested object. The raw literal keeps the
// backslashes, the JSON parser turns them into plain quotes, and the record has to write the value
// back as one string.
#define G_ROOM                                                                                               \
    R"({"id":1001,"ownerUserId":7,"name":"晨写","remark":"一起写","maxUserCount":5,"mode":"3","target":5000,"password":"123456","status":"2","autoStart":10,"allowMidJoin":false,"challengeDifficulty":2,"challengeConfig":"{\"stageCount\":3}","startedAt":"2024-05-01 08:00:00","createdAt":"2024-05-01 07:50:00","updatedAt":"2024-05-01 08:00:01","ownerOrganizerLevel":3,"ownerOrganizerLevelName":"金牌"})"

// width and height are unequal, 400 and 1600, so that swapped sides cannot pass.
#define G_POST_IMAGE                                                                                         \
    R"({"id":41,"postId":51,"userId":9,"qiniuKey":"post/41.png","auditPreviewUrl":"https://cdn.example.invalid/a.png","sort":1,"width":400,"height":1600,"sizeBytes":2048,"imageAvailable":false})"
// Has a flat userId and authorNick in place of a nested author, so a change to G_AUTHOR does not
// reach it.
#define G_FIRST_COMMENT                                                                                      \
    R"({"id":61,"userId":9,"authorNick":"青山","content":"第一","createdAt":"2024-05-02 10:00:00"})"
// Brings no list brackets; G_POLL puts them around it. Its id 71 is the one that G_POLL names in
// myOptionIds.
#define G_OPTION R"({"id":71,"optionText":"甲","voteCount":4,"sort":1,"selected":true})"
// totalVoteCount is 6 although the one listed option has 4 votes. A record that worked out the
// total from its options would write 4 and fail, so the number has to pass through as read.
#define G_POLL                                                                                                                      \
    R"({"id":81,"title":"选哪个","multipleChoice":true,"totalVoteCount":6,"voted":true,"myOptionIds":[71],"optionList":[)" G_OPTION \
    R"(],"endAt":"2024-06-01 00:00:00"})"
// status is a bare number here, whereas posts and rooms quote theirs. The amounts agree with each
// other: 10 shares of 10 gold make 100, and 2 claimed shares make 20.
#define G_RED_PACKET                                                                                         \
    R"({"id":91,"totalGold":100,"totalCount":10,"perUserGold":10,"claimedGold":20,"claimedCount":2,"refundedGold":5,"status":1,"available":true,"expireAt":"2024-05-03 00:00:00"})"
// heatValue 300 and rankHeatValue 350 are close in name but not in value, so one read in place of
// the other is noticed.
#define G_TOPIC                                                                                              \
    R"({"id":101,"name":"日更","description":"每天写","postCount":12,"heatValue":300,"rankHeatValue":350,"rankTag":"热","createdAt":"2024-01-01 00:00:00"})"
// The blank between a closing quote and a macro name is required. Since C++11 a name glued to the
// quote is read as a literal suffix, and the macro would not be expanded.
#define G_SUPPORTER R"({"id":111,"user":)" G_AUTHOR R"(,"gold":5,"createdAt":"2024-05-02 11:00:00"})"
// Expands to four copies of G_DECO, two in the author's map and two in the supporter's.
// supportUserCount is 2 beside a single supporter, so the count must be kept as read and not taken
// from the list. status is quoted while editStatus is a number, and pendingEditId 121 differs from
// editId 122 to keep the two apart. Only the two lists start as non-null, so false for bottom and
// coverImageAvailable still differs from the start value.
#define G_POST                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                  \
    R"({"id":51,"title":"开书","content":"正文","summary":"摘要","coverImage":"post/cover.png","coverImageAvailable":false,"aiGenerated":true,"supportEnabled":true,"commentClosed":true,"pointsUnlock":true,"unlockGold":8,"previewPercent":30,"canReadFull":true,"imageCount":1,"unlockCount":3,"status":"2","reviewReason":"无","top":true,"bottom":false,"feedSelfOnly":true,"essence":true,"announcement":true,"activity":true,"viewCount":100,"likeCount":10,"commentCount":5,"favoriteCount":4,"shareCount":3,"supportCount":20,"supportUserCount":2,"heatValue":77,"liked":true,"favorited":true,"pendingEdit":true,"pendingEditId":121,"editId":122,"editStatus":3,"editReviewReason":"违规","editCreatedAt":"2024-05-02 12:00:00","editReviewedAt":"2024-05-02 13:00:00","publishedAt":"2024-05-02 09:00:00","createdAt":"2024-05-02 08:00:00","updatedAt":"2024-05-02 14:00:00","author":)" G_AUTHOR \
    R"(,"topic":)" G_TOPIC R"(,"firstComment":)" G_FIRST_COMMENT R"(,"poll":)" G_POLL                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                           \
    R"(,"redPacket":)" G_RED_PACKET R"(,"imageList":[)" G_POST_IMAGE R"(],"supporterList":[)" G_SUPPORTER                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                       \
    "]}"

// code and userId are spelled out as null because a record writes its keys even when they hold
// nothing. Without them the text of the surrounding parts list would not match.
#define G_PART_TEXT R"({"type":"text","text":"你好","code":null,"userId":null})"
// The one part that also has a row of its own. Its code is null, so a filled code is covered by
// the emoji part inside G_RICH.
#define G_PART_MENTION R"({"type":"mention","text":"@青山","code":null,"userId":9})"
// Fills code and leaves userId null, the reverse of the mention.
#define G_PART_EMOJI R"({"type":"emoji","text":"[默认·笑]","code":"p1/e1","userId":null})"
// The commas are literals of their own and join the parts without blanks. The parts must come back
// in this order, since the list is compared as one text.
#define G_RICH R"({"version":1,"parts":[)" G_PART_TEXT "," G_PART_MENTION "," G_PART_EMOJI "]}"
// Uses 300 by 200, again unequal so that a swap shows.
#define G_COMMENT_IMAGE                                                                                      \
    R"({"id":131,"resourceId":"r131","qiniuKey":"comment/131.png","width":300,"height":200,"sizeBytes":1024,"imageAvailable":false})"
// Sits inside G_COMMENT as the sparse counterpart of that filled comment. Its null author, counts,
// flags and createdAt must survive one level down as null and not turn into 0, false or an empty
// object. images and replies are [] because these lists start empty, and the empty replies end the
// nesting. myReaction is -1, which covers a negative number.
#define G_REPLY                                                                                                  \
    R"({"id":142,"postId":51,"parentId":141,"rootId":141,"floorNo":null,"content":"回复","richContent":)" G_RICH \
    R"(,"images":[],"author":null,"replyToUser":)" G_AUTHOR                                                      \
    R"(,"supportCount":null,"opposeCount":null,"myReaction":-1,"redPacketClaimed":null,"redPacketGold":null,"deleted":null,"replies":[],"createdAt":null})"
// rootId equals the comment's own id 141, and the reply points back to 141. The expanded text
// holds G_RICH twice and G_DECO six times: two for the author, two for replyToUser and two for the
// reply's replyToUser.
#define G_COMMENT                                                                                                                       \
    R"({"id":141,"postId":51,"parentId":0,"rootId":141,"floorNo":3,"content":"好文","richContent":)" G_RICH                             \
    R"(,"images":[)" G_COMMENT_IMAGE R"(],"author":)" G_AUTHOR R"(,"replyToUser":)" G_AUTHOR                                            \
    R"(,"supportCount":6,"opposeCount":1,"myReaction":1,"redPacketClaimed":true,"redPacketGold":10,"deleted":true,"replies":[)" G_REPLY \
    R"(],"createdAt":"2024-05-02 15:00:00"})"

// The day counts 30, 7 and 12 differ, so none can stand in for another. The rank record uses this
// text twice, in its list and as myRank.
#define G_RANK_ITEM                                                                                                                      \
    R"({"rankNo":1,"userId":9,"totalDays":30,"continuousDays":7,"maxContinuousDays":12,"lastCheckInDate":"2024-05-02","user":)" G_AUTHOR \
    "}"

// The article detail row spells these keys out again, because a text that already ends in a brace
// cannot be extended. A key that both records gain has to be entered in both places.
#define G_LEARNING_ARTICLE                                                                                   \
    R"({"id":1,"sectionId":2,"sectionName":"写作","channelId":3,"channelName":"技巧","bookId":4,"bookTitle":"大纲","title":"开篇","summary":"摘要","unlockGold":5,"locked":true,"unlocked":false,"favorited":true,"viewCount":6,"favoriteCount":7,"publishedAt":"2024-05-01"})"
#define G_LEARNING_BANNER                                                                                    \
    R"({"id":12,"title":"新手课","imageUrl":"https://example.invalid/b.png","targetType":"article","targetId":1,"targetUrl":"https://example.invalid/t","sort":2})"
#define G_LEARNING_CHANNEL R"({"id":3,"sectionId":2,"channelName":"技巧","description":"写作技巧","sort":1})"
// channels is the last key, so the closing literal ends first the list and then the section.
#define G_LEARNING_SECTION                                                                                                   \
    R"({"id":2,"sectionCode":"writing","sectionName":"写作","description":"写作课","coverUrl":"https://example.invalid/s.png","iconKey":"writing","themeColor":"#FF8800","sort":1,"channels":[)" G_LEARNING_CHANNEL \
    "]}"
// Names the section by sectionId where G_LEARNING_SECTION has id, so the section text cannot be
// reused here.
#define G_LEARNING_BLOCK                                                                                     \
    R"({"sectionId":2,"sectionCode":"writing","sectionName":"写作","articles":[)" G_LEARNING_ARTICLE "]}"

// Uses userId instead of id and adds bindAt, so it stands apart from G_AUTHOR and shares just the
// decoration map.
#define G_INVITE_USER                                                                                        \
    R"({"userId":9,"nick":"青山","avatar":"avatar/9.png","avatarAvailable":false,"createdAt":"2024-01-01 00:00:00","bindAt":"2024-05-01 08:00:00","decorationMap":)" G_DECO_MAP \
    "}"
// canClaim is true although claimedAt is filled. A record that cleared one because of the other
// would fail, as each key has to pass through by itself.
#define G_INVITE_STAGE                                                                                       \
    R"({"stageCode":"s1","stageName":"邀请三人","requiredInviteCount":3,"awardGold":30,"description":"邀请三位好友","sort":1,"claimStatus":"available","canClaim":true,"claimedAt":"2024-05-02 08:00:00"})"

// The times come in three spellings: milliseconds with Z, microseconds with Z, and milliseconds
// without a zone. They must come back character for character, so a record that parsed and
// reformatted them would fail. signupStartAt is later than signupEndAt, which shows that the order
// of the times plays no part.
#define G_Y_CS R"({"id":41,"contentNo":"C041","contentType":"activity","contentTypeText":"活动","title":"读书会","coverResourceKey":"youth/c41.png","operatorId":21,"operatorName":"团市委","official":true,"venueId":11,"venueName":"青年书屋","venueTypeName":"阅读空间","cityName":"杭州","districtName":"西湖区","address":"文三路1号","acquisitionType":"points","pointsValue":20,"totalQuota":30,"occupiedQuota":10,"remainingQuota":20,"recommended":true,"recommendationSort":2,"effectiveStatus":"available","effectiveStatusText":"可报名","canAcquire":true,"unavailableReason":"积分不足","availableStartAt":"2024-05-01T08:00:00.000Z","availableEndAt":"2024-05-02T09:30:00.123456Z","signupStartAt":"2024-05-03T10:00:00.000","signupEndAt":"2024-05-01T08:00:00.000Z","eventStartAt":"2024-05-02T09:30:00.123456Z","eventEndAt":"2024-05-03T10:00:00.000"})"
// The second facility tag has a blank on each side, and it has to be written back untrimmed. The
// venue detail row repeats these keys by hand, so a key common to both records is edited in two
// places.
#define G_Y_VS R"({"id":11,"venueNo":"V011","venueName":"青年书屋","operatorId":21,"operatorName":"团市委","official":true,"venueTypeId":31,"venueTypeName":"阅读空间","cityCode":"330100","cityName":"杭州","districtCode":"330106","districtName":"西湖区","address":"文三路1号","coverResourceKey":"youth/v11.png","summary":"安静的书屋","facilityTags":["WiFi"," 空调 "],"serviceCount":2,"voucherCount":3,"activityCount":4,"businessStatus":"open","businessStatusText":"营业中","followed":true,"canAcquire":true,"unavailableReason":"暂停"})"
#define G_Y_DISTRICT R"({"districtCode":"330106","districtName":"西湖区"})"
// The last literal closes the districts list and the city, in that order; G_Y_PROVINCE does the
// same one level up.
#define G_Y_CITY R"({"cityCode":"330100","cityName":"杭州","districts":[)" G_Y_DISTRICT R"(]})"
#define G_Y_PROVINCE R"({"provinceCode":"330000","provinceName":"浙江","cities":[)" G_Y_CITY R"(]})"
#define G_Y_BANNER R"({"recommendationId":1,"contentId":41,"contentType":"service","title":"周末读书会","imageResourceKey":"youth/b1.png","venueId":11,"venueName":"青年书屋"})"
#define G_Y_VTYPE R"({"id":31,"typeCode":"reading","typeName":"阅读空间","appIconSvg":"<svg/>","sort":2})"
#define G_Y_TAB R"({"contentType":"voucher","title":"兑换券"})"
